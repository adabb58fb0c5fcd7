/*
 * Builds the user's proxy settings from the usual proxy environment variables and hands them over
 * as global memory blocks that the caller frees.
 */
#include "Platform/Windows/WinHttp.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The order of names is the priority. A variable set to nothing counts as unset, so the next name
// is tried.
const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

// The text as a UTF-16 GlobalAlloc block; proxy addresses are ASCII, other bytes pass as they are.
LPWSTR CopyToGlobal(const std::string& text)
{
    LPWSTR block = static_cast<LPWSTR>(GlobalAlloc(0, (text.size() + 1) * sizeof(WCHAR)));
    if (!block)
        return nullptr;
    for (size_t i = 0; i < text.size(); ++i)
        block[i] = static_cast<unsigned char>(text[i]);
    block[text.size()] = 0;
    return block;
}
} // namespace

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config)
{
    if (!config)
        return FALSE;
    // Fields without a variable stay null, and the call still succeeds: no proxy is a valid
    // answer.
    std::memset(config, 0, sizeof(*config));
    const char* proxy = FirstSet({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    // The prefix limits the entry to plain http requests.
    if (proxy)
        config->lpszProxy = CopyToGlobal(std::string("http=") + proxy);
    if (const char* bypass = FirstSet({"no_proxy", "NO_PROXY"}))
        config->lpszProxyBypass = CopyToGlobal(bypass);
    return TRUE;
}
