#pragma once
// The WinHTTP proxy query. The desktop's proxy on Linux is its environment:
// "http_proxy" (else "all_proxy", in either case of the name) is reported as
// "http=<value>", the form a per-protocol proxy list takes; nothing set means
// no proxy. The texts are GlobalAlloc blocks the caller frees with GlobalFree.

#include "Platform/Windows/WinKernel.h"

struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG
{
    BOOL fAutoDetect;
    LPWSTR lpszAutoConfigUrl;
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
};

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);
