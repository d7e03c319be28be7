// A program that links only the application's side of the filter library, so the link check can
// see what that side pulls in.
#include "NetworkFilter/App/CVLocalNotification.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "NetworkFilter/App/IPCClient.h"

int main()
{
    halvora::IPCClient client;
    return 0;
}
