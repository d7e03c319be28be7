#include "Extension/ExtensionEntry.h"

int main()
{
    return halvora::ExtensionEntry::run();
}
