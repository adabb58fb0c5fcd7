#pragma once
// How the player shell posts a form to a web service and forgets it: the web
// request layer installs an implementation; without it nothing is sent and
// the caller is told so (IsInstalled is false).
//
//   void* request = WebFormPostService::Get().PostForm(url, body, "application/x-www-form-urlencoded");
//   ...
//   WebFormPostService::Get().ReleaseRequest(request);   // at quit

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

class WebFormPostService : public Service<WebFormPostService>
{
public:
    static constexpr const char* kServiceName = "web requests";
    virtual ~WebFormPostService() = default;
    // Starts a POST of body with the one header Content-Type: contentType
    // (certificates verified); the request's handle, or null when none started.
    virtual void* PostForm(const EngineString& url, const EngineString& body, const char* contentType)
    {
        (void)url, (void)body, (void)contentType;
        ReportMissing("PostForm");
        return nullptr;
    }
    // Drops the caller's hold on a request PostForm started.
    virtual void ReleaseRequest(void* request) { (void)request; }
};
