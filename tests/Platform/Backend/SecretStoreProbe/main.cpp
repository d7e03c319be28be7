// One start of the application's secret store, in a process of its own: libsecret finds the Secret
// Service only on the process's session bus, which a test hands down in this process's
// environment. secret_store_probe <folder> <step>... runs the steps in order on one store of the
// service "com.example.app" in that folder, for the account "user.a", and prints a line for each:
//   load           "secret <text>", "nothing", "damaged <record's file>" or "unreadable"
//   store=<text>   "stored" or "refused"
//   remove         "removed" or "refused"
//   kind           "kind <kind>" ("kind " while the record cannot be used)
//   available      "available yes" when the bus has a Secret Service, running or activatable
// A failure's text goes to standard error.
#include "Platform/SecretStore/ChosenSecretStore.h"
#include "Platform/SecretStore/SecretServiceStore.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: secret_store_probe <folder> <step>...\n";
        return 2;
    }
    halvora::platform::ChosenSecretStore store("com.example.app", argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "load") {
            const auto lookup = store.load("user.a");
            if (lookup.error) {
                std::cerr << *lookup.error << "\n";
            }
            if (lookup.damagedRecord) {
                std::cout << "damaged " << lookup.damagedRecord->string() << "\n";
            } else if (lookup.error) {
                std::cout << "unreadable\n";
            } else if (lookup.secret) {
                std::cout << "secret " << *lookup.secret << "\n";
            } else {
                std::cout << "nothing\n";
            }
        } else if (step.rfind("store=", 0) == 0) {
            const auto stored = store.store("user.a", step.substr(6));
            if (!stored) {
                std::cerr << stored.error() << "\n";
            }
            std::cout << (stored ? "stored\n" : "refused\n");
        } else if (step == "remove") {
            const auto removed = store.remove("user.a");
            if (!removed) {
                std::cerr << removed.error() << "\n";
            }
            std::cout << (removed ? "removed\n" : "refused\n");
        } else if (step == "kind") {
            std::cout << "kind " << store.kind() << "\n";
        } else if (step == "available") {
            std::cout << "available " << (halvora::platform::SecretServiceStore::isAvailable() ? "yes" : "no") << "\n";
        } else {
            std::cerr << "unknown step " << step << "\n";
            return 2;
        }
    }
    std::cout.flush();
    return 0;
}
