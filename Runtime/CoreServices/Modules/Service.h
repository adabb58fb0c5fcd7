#pragma once
// The one way a lower library reaches a higher one. Inside a library, and
// wherever the caller's library may link the callee's, call the function
// directly: a service exists only where linking would make a cycle.
//
// A service is a class in the lower library whose virtual functions' own
// bodies are what the engine does without the higher library: they return the
// neutral answer and call ReportMissing, which logs once per service that its
// library is absent. The higher library derives from it and installs its
// implementation in one place, its module's start-up; null uninstalls.
//
// What the log says is written for the game's user: kMissingText names the
// feature the player lacks and what the game sees without it, in plain words,
// never the function that asked.
//
//   // Scene (lower):
//   class RigidbodyService : public Service<RigidbodyService>
//   {
//   public:
//       static constexpr const char* kServiceName = "physics";
//       static constexpr const char* kMissingText =
//           "Physics is not built into this player: rigid bodies stay where they are";
//       virtual ~RigidbodyService() = default;
//       virtual bool IsKinematic(Object&) { ReportMissing("IsKinematic"); return false; }
//   };
//   RigidbodyService::Get().IsKinematic(body);
//
//   // Physics (higher), in its start-up:
//   static PhysicsRigidbodies s_Rigidbodies;
//   RigidbodyService::Install(&s_Rigidbodies);
//
// Tests replace a service the same way and uninstall it when they end.
// Install before other threads call Get, and uninstall after they stop.

#include <atomic>
#include <new>

// Prints the sentence (and a full stop) to the log, the first time only: a
// build without that library is no fault.
void ReportMissingService(const char* missingText, std::atomic<bool>& reported);
// For a service without kMissingText: "<service> is not available: <what>
// answers as a player without it."
void ReportMissingService(const char* serviceName, const char* what, std::atomic<bool>& reported);

template <class Interface>
class Service
{
public:
    // The installed implementation, else the interface's own null behaviour.
    static Interface& Get()
    {
        Interface* installed = s_Installed.load(std::memory_order_acquire);
        return installed ? *installed : NullService();
    }
    static bool IsInstalled() { return s_Installed.load(std::memory_order_acquire) != nullptr; }
    static void Install(Interface* implementation) { s_Installed.store(implementation, std::memory_order_release); }

protected:
    Service() = default;
    ~Service() = default;

    // For the null bodies: says once in the log what this build cannot do.
    // what names the asking function, for the reader of the code.
    static void ReportMissing(const char* what)
    {
        if constexpr (requires { Interface::kMissingText; })
            ReportMissingService(Interface::kMissingText, s_Reported);
        else
            ReportMissingService(Interface::kServiceName, what, s_Reported);
    }

private:
    static Interface& NullService()
    {
        // Never destroyed: exit-time clean-ups may still ask.
        alignas(Interface) static unsigned char storage[sizeof(Interface)];
        static Interface* null = new (storage) Interface();
        return *null;
    }
    static inline std::atomic<Interface*> s_Installed{nullptr};
    static inline std::atomic<bool> s_Reported{false};
};
