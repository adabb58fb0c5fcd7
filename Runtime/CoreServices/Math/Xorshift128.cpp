#include "Runtime/CoreServices/Math/Xorshift128.h"

#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

#include <ctime>

Xorshift128& GetScriptRandomGenerator()
{
    // Seeded from the clock in seconds: each run of a game starts from another
    // sequence unless a script sets the seed.
    static Xorshift128 s_ScriptRandom(static_cast<uint32_t>(std::time(nullptr)));
    return s_ScriptRandom;
}

namespace
{
// Seeds while static initialisers run, as the scripting runtime expects to find it.
struct SeedScriptRandomAtStartup
{
    SeedScriptRandomAtStartup() { GetScriptRandomGenerator(); }
} s_SeedScriptRandom ZARVO_STATIC_INIT_ORDER(kStaticInitOrderCoreServices);
} // namespace
