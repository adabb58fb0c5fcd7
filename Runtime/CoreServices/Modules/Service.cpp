#include "Runtime/CoreServices/Modules/Service.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

void ReportMissingService(const char* serviceName, const char* what, std::atomic<bool>& reported)
{
    if (reported.exchange(true))
        return;
    WarningString(Format("%s is not available: %s does nothing.", serviceName, what));
}
