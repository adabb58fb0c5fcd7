/*
 * Checks which managed class a script object resolves to, what kind it reports, and which callback
 * and message methods land in its per-class cache. The fixture starts the runtime with the game
 * assembly, and each test then makes scripts by class name and reads their caches. A table of
 * extra messages is registered before the fixture's set-up, so the caches of usable classes have
 * the fixed slots first and then one slot per message in table order. Errors are counted in the
 * captured log, which is emptied after start-up so that only the test's own scripts show up in it.
 */
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/MonoScript/ScriptMessageTable.h"
#include "Tests/Mono/Manager/ScriptingManagerFixture.h"

#include <vector>

namespace
{
// A message list as the game-object layer registers it.
class TestMessageTable : public ScriptMessageTable
{
public:
    TestMessageTable()
    {
        // Record order must match TestMessage below: record i answers to slot
        // kScriptMethodFixedSlotCount + i, so OnTwo at index 4 is kOnTwo. The last record lacks
        // kScriptMessageSentToScripts but still takes up a slot, which stays empty.
        m_Messages = {
            {"OnLevelWasLoaded", nullptr, 1, kMessageParameterInt, kScriptMessageSentToScripts},
            {"OnApplicationPause", nullptr, 2, kMessageParameterBool, kScriptMessageSentToScripts},
            {"OnApplicationQuit", nullptr, 3, 0, kScriptMessageSentToScripts},
            {"OnTakeAnything", nullptr, 4, ClassID(Component), kScriptMessageSentToScripts},
            {"OnTwo", nullptr, 5, kMessageParameterInt, kScriptMessageSentToScripts},
            {"OnNotForScripts", nullptr, 6, 0, 0},
        };
        SetScriptMessageTable(this);
    }
    // A fixture member is destroyed after TearDown, so the table is still registered while the
    // scripts are being destroyed. The destructor's body runs before m_Messages is freed, so the
    // registered pointer is cleared while its records still exist.
    ~TestMessageTable() override { SetScriptMessageTable(nullptr); }
    int GetMessageCount() const override { return static_cast<int>(m_Messages.size()); }
    // The index must be from 0 to GetMessageCount() - 1. The reference stays valid as long as the
    // table lives, because the records do not change after construction.
    const ScriptMessageRecord& GetMessage(int index) const override { return m_Messages[index]; }

private:
    std::vector<ScriptMessageRecord> m_Messages;
};

// Cache slots of the test messages. They start right after the fixed slots and rise by one, up to
// kScriptMethodFixedSlotCount + 5. A new record in TestMessageTable needs an enumerator at the
// same position here.
enum TestMessage
{
    kOnLevelWasLoaded = kScriptMethodFixedSlotCount,
    kOnApplicationPause,
    kOnApplicationQuit,
    kOnTakeAnything,
    kOnTwo,
    kOnNotForScripts,
};

class MonoScriptTest : public ScriptingManagerTest
{
protected:
    void SetUp() override
    {
        // The base set-up must come first: StartGame creates the manager as an engine object,
        // which needs the object model running.
        ScriptingManagerTest::SetUp();
        StartGame();
        // Drops what start-up logged, so that ErrorCount and CapturedLog().back() see only what
        // the test body causes.
        CapturedLog().clear();
    }

    // Makes a script from names alone, so className may name a class that the assembly does not
    // have; the script is made all the same and reports the class as missing. The caller need not
    // destroy it, since TearDown destroys the objects a test leaves alive.
    MonoScript* MakeScript(const char* className, const char* nameSpace = "", const char* assembly = "Game.dll")
    {
        MonoScript* script = dynamic_object_cast<MonoScript>(
            Object::CreateByClassID(ClassID(MonoScript), 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_NE(script, nullptr);
        script->Reset();
        script->Init("", className, nameSpace, assembly, false);
        script->FinishLoading(kDefaultAwakeFromLoad);
        return script;
    }

    // An empty slot can mean that the class has no such method or that its method was rejected for
    // its signature; the log tells the two apart.
    static bool Has(MonoScriptCache* cache, int slot) { return static_cast<bool>(cache->GetMethod(slot)); }

    TestMessageTable m_Messages;
};
} // namespace

TEST_F(MonoScriptTest, AScriptFindsItsClassAndKnowsItsKind)
{
    MonoScript* mover = MakeScript("Mover");
    EXPECT_EQ(mover->GetClass(), GameClass("Mover"));
    EXPECT_EQ(mover->GetScriptType(), kScriptTypeMonoBehaviourDerived);
    EXPECT_EQ(mover->GetScriptFullClassName(), "Mover");
    EXPECT_EQ(mover->GetScriptClassName(), "Mover");

    // The namespace goes in front of the class name with a dot, while Mover above shows no leading
    // dot.
    MonoScript* orc = MakeScript("Orc", "Game.Enemies");
    EXPECT_EQ(orc->GetClass(), GameClass("Orc", "Game.Enemies"));
    EXPECT_EQ(orc->GetScriptFullClassName(), "Game.Enemies.Orc");

    struct Case
    {
        const char* className;
        int scriptType;
        const char* error;
    };
    const Case cases[] = {
        {"Settings", kScriptTypeScriptableObjectDerived, ""},
        {"AbstractBehaviour", kScriptTypeClassIsAbstract,
         "The class named 'AbstractBehaviour' is abstract. The script class can't be abstract!"},
        {"GenericBehaviour`1", kScriptTypeClassIsGeneric,
         "The class named 'GenericBehaviour`1' is generic. Generic MonoBehaviours are not supported!"},
        {"NotAScript", kScriptTypeNotDerived,
         "The class named 'NotAScript' is not derived from MonoBehaviour or ScriptableObject!"},
        {"Vanished", kScriptTypeClassMissing, "The referenced script on this Behaviour is missing!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.className);
        MonoScript* script = MakeScript(c.className);
        EXPECT_EQ(script->GetScriptType(), c.scriptType);
        // The sign of the kind carries the usability: zero and above can be used, and a negative
        // kind cannot.
        EXPECT_EQ(IsUsableScriptType(script->GetScriptType()), c.scriptType >= 0);
        EXPECT_EQ(FormatScriptTypeError(script->GetScriptType(), c.className), c.error);
        if (c.scriptType < 0)
        {
            EXPECT_TRUE(script->GetScriptCache()->methods.empty()) << "unusable classes get no method table";
        }
    }
    EXPECT_EQ(FormatScriptTypeError(kScriptTypeNotInitialized, ""), "The class named 'Unknown' is not yet initialized!");

    // A script made at run time for a class.
    MonoScript* made = CreateMonoScriptForClass(GameClass("Orc", "Game.Enemies"));
    ASSERT_NE(made, nullptr);
    EXPECT_LT(made->GetInstanceID(), 0);
    EXPECT_EQ(made->GetAssemblyName(), "Game.dll");
    EXPECT_EQ(made->GetNameSpace(), "Game.Enemies");
    // Orc now has two scripts, one made from names and one from the class. Both hold the same
    // class and the same cache, so the search from class to script has more than one candidate and
    // needs a rule for choosing.
    EXPECT_EQ(made->GetClass(), orc->GetClass());
    EXPECT_EQ(made->GetScriptCache(), orc->GetScriptCache());
    EXPECT_EQ(GetMonoManager()->FindRuntimeScriptByClass(orc->GetClass()), made) << "the lowest instance ID first";
    // A null class gives no script at all, unlike a class name that is not found, which still
    // gives a script of the missing kind.
    EXPECT_EQ(CreateMonoScriptForClass(nullptr), nullptr);
}

TEST_F(MonoScriptTest, TheMethodCacheKnowsTheMessagesEachClassImplements)
{
    MonoScriptCache* mover = MakeScript("Mover")->GetScriptCache();
    // One slot exists for each registered message, whether or not Mover handles it: the fixed
    // slots plus 6. This is an ASSERT because the reads below index into the table.
    ASSERT_EQ(mover->methods.size(), static_cast<size_t>(kScriptMethodFixedSlotCount + 6));
    EXPECT_TRUE(Has(mover, kScriptMethodAwake));
    EXPECT_TRUE(Has(mover, kScriptMethodUpdate));
    EXPECT_TRUE(Has(mover, kScriptMethodLateUpdate));
    EXPECT_FALSE(Has(mover, kScriptMethodFixedUpdate));
    EXPECT_FALSE(Has(mover, kScriptMethodStart));
    EXPECT_FALSE(Has(mover, kScriptMethodOnDestroy));
    EXPECT_TRUE(Has(mover, kOnLevelWasLoaded));
    EXPECT_FALSE(Has(mover, kOnApplicationPause));
    EXPECT_STREQ(mono_method_get_name(mover->GetMethod(kScriptMethodUpdate).method), "Update");
    EXPECT_TRUE(mover->GetMethod(kScriptMethodUpdate).isInstance);

    // IEnumerator Start runs as a coroutine: only the coroutine slot holds it, silently.
    MonoScriptCache* coroutine = MakeScript("CoroutineStart")->GetScriptCache();
    EXPECT_FALSE(Has(coroutine, kScriptMethodStart));
    EXPECT_TRUE(Has(coroutine, kScriptMethodCoroutineStart));
    // A plain Start fills both slots. A filled coroutine slot therefore does not prove a
    // coroutine; only an empty kScriptMethodStart beside it does.
    MonoScriptCache* plain = MakeScript("PlainStart")->GetScriptCache();
    EXPECT_TRUE(Has(plain, kScriptMethodStart));
    EXPECT_TRUE(Has(plain, kScriptMethodCoroutineStart));
    // Must be counted before CoroutineUpdate is made below, because its error begins with the same
    // text.
    EXPECT_EQ(ErrorCount("Script error"), 0);

    // Update can be no coroutine.
    MonoScript* coroutineUpdate = MakeScript("CoroutineUpdate");
    EXPECT_FALSE(Has(coroutineUpdate->GetScriptCache(), kScriptMethodUpdate));
    EXPECT_EQ(ErrorCount("Script error (CoroutineUpdate): Update() can not be a coroutine."), 1);

    // A derived Update with a parameter hides the base's parameterless one.
    MonoScriptCache* hiding = MakeScript("UpdateWithParameter")->GetScriptCache();
    // The search stops at the derived Update and does not fall back to the base's, so the slot
    // stays empty and an error is logged. FixedUpdate is not hidden and still comes from the base.
    EXPECT_FALSE(Has(hiding, kScriptMethodUpdate));
    EXPECT_TRUE(Has(hiding, kScriptMethodFixedUpdate)) << "inherited from the base class";
    EXPECT_EQ(ErrorCount("Script error (UpdateWithParameter): Update() can not take parameters."), 1);
    EXPECT_EQ(CapturedLog().back().type, LogType_Error);
}

// A lookup by name matches the whole name, whatever its length, and brings
// the parameter a call by name converts its value to.
TEST_F(MonoScriptTest, MethodsAreFoundByTheirWholeNameWithTheirParameter)
{
    MonoScriptCache* cache = MakeScript("NamedMethods")->GetScriptCache();
    ASSERT_TRUE(cache);
    // The lengths 1, 3, 4, 7, 8, 9 and 17 lie on and around 4, 8 and 16, where a comparison that
    // reads several characters at once changes its steps.
    for (const char* name : {"A", "Abc", "Abcd", "Abcdefg", "Abcdefgh", "Abcdefghi", "AbcdefghijklmnopQ", "TakeFloat",
                             "TakeTwo"})
    {
        SCOPED_TRACE(name);
        const ScriptMethodByName* found = cache->FindMethodByName(name);
        ASSERT_TRUE(found);
        EXPECT_STREQ(mono_method_get_name(found->method.method), name);
    }
    // Each differs from a method's name in its length or in one character
    // that only a whole-name comparison reads.
    for (const char* name : {"", "B", "Ab", "Abcc", "Abce", "abcd", "Abcdefgi", "Bbcdefgh", "Abcdefghj",
                             "AbcdefghijklmnopR", "AbcdefghijklmnoQ", "AbcdefghijklmnopQQ", "Abcdefghijkl"})
    {
        SCOPED_TRACE(name);
        // Both lookups must agree on a miss. AbcdefghijklmnopR differs from a method's name only
        // in its 17th character, so a comparison that stopped after 16 would wrongly accept it.
        EXPECT_FALSE(cache->FindMethodByName(name));
        EXPECT_FALSE(cache->FindMethod(name));
    }
    EXPECT_FALSE(cache->FindMethodByName(nullptr));

    // Not null here, because the first loop asserted that TakeFloat is found.
    const ScriptMethodByName* takeFloat = cache->FindMethodByName("TakeFloat");
    ASSERT_TRUE(takeFloat->parameter);
    EXPECT_EQ(takeFloat->parameterType, 0x0c);  // float
    // A method can be found by name and still bring no parameter, as TakeTwo and A do, so callers
    // must check the parameter before using it.
    EXPECT_FALSE(cache->FindMethodByName("TakeTwo")->parameter);
    EXPECT_FALSE(cache->FindMethodByName("A")->parameter);
}

TEST_F(MonoScriptTest, MessageHandlersMustTakeWhatTheMessageSends)
{
    MonoScriptCache* handlers = MakeScript("MessageHandlers")->GetScriptCache();
    EXPECT_TRUE(Has(handlers, kOnLevelWasLoaded));
    EXPECT_FALSE(Has(handlers, kOnApplicationPause));
    // The record's parameter type is 0, meaning that no value is sent, so a handler that asks for
    // one is rejected and its slot stays empty.
    EXPECT_FALSE(Has(handlers, kOnApplicationQuit));
    EXPECT_TRUE(Has(handlers, kOnTakeAnything)) << "System.Object takes any argument";
    EXPECT_FALSE(Has(handlers, kOnTwo));
    EXPECT_FALSE(Has(handlers, kOnNotForScripts)) << "not sent to scripts";

    EXPECT_EQ(ErrorCount("Script error: OnApplicationPause\nThis message parameter has to be of type: \n"
                         "The message will be ignored."),
              1);
    EXPECT_EQ(ErrorCount("Script error: OnApplicationQuit\nThe message may not have any parameters.\n"
                         "The message will be ignored."),
              1);
    EXPECT_EQ(ErrorCount("Script error: OnTwo\nThe message must have 0 or 1 parameters.\nThe message will be ignored."),
              1);
    // A message that is not sent to scripts gets no signature check either, so a method of that
    // name causes no error.
    EXPECT_EQ(ErrorCount("OnNotForScripts"), 0);
}

TEST_F(MonoScriptTest, ScriptsOfOneClassShareOneCountedCache)
{
    MonoManager* manager = GetMonoManager();
    MonoScript* first = MakeScript("Mover");
    MonoScript* second = MakeScript("Mover");
    MonoScriptCache* cache = first->GetScriptCache();
    ASSERT_EQ(second->GetScriptCache(), cache);
    EXPECT_EQ(cache->refCount.load(), 3) << "two scripts and the manager's map";
    // The key is assembly name without extension, namespace and class, joined by colons. Mover has
    // no namespace, so its middle part is blank: Game::Mover. The manager's map is keyed by the
    // hash of this text.
    EXPECT_EQ(cache->keyHash, HashScriptCacheKey("Game::Mover"));
    EXPECT_EQ(manager->GetScriptCacheMap().count(cache->keyHash), 1u);
    EXPECT_EQ(MakeScriptCacheKey(GameClass("Orc", "Game.Enemies")), "Game:Game.Enemies:Orc");
    // A null class has one fixed key, so scripts with missing classes share a cache whatever name
    // they asked for, as Vanished and AlsoVanished do below.
    EXPECT_EQ(MakeScriptCacheKey(nullptr), "ClassNotFound");

    // Signature errors are reported once per cache, not once per script.
    MakeScript("CoroutineUpdate");
    // The first CoroutineUpdate script is still alive, so the second takes over its cache and the
    // methods are not examined again.
    MakeScript("CoroutineUpdate");
    EXPECT_EQ(ErrorCount("Update() can not be a coroutine."), 1);

    DestroyOneObject(first);
    EXPECT_EQ(cache->refCount.load(), 2);
    // The count falls from 2 to the map's own reference, and the map entry then goes too. The
    // cache pointer is dead from here on, which is why the next check hashes the key text instead
    // of reading cache->keyHash.
    DestroyOneObject(second);
    EXPECT_EQ(manager->GetScriptCacheMap().count(HashScriptCacheKey("Game::Mover")), 0u)
        << "the last script's release destroys the cache";

    // A rebuild after the class is gone gives the shared missing-class cache.
    MonoScript* missing = MakeScript("Vanished");
    MonoScript* alsoMissing = MakeScript("AlsoVanished");
    EXPECT_EQ(missing->GetScriptCache(), alsoMissing->GetScriptCache());
}

TEST_F(MonoScriptTest, TextThatScriptsCannotReadKeepsOnlyPlainCharacters)
{
    TextAsset* text = dynamic_object_cast<TextAsset>(
        Object::CreateByClassID(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(text, nullptr);
    text->SetScript("caf\xc3\xa9 ok");
    EXPECT_EQ(text->GetScript(), "caf\xc3\xa9 ok") << "valid UTF-8 stays as it is";
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so both are dropped. The spaces on
    // either side of them stay, which leaves two in a row.
    text->SetScript("bad \xff\xfe text");
    EXPECT_EQ(text->GetScript(), "bad  text");
    EXPECT_TRUE(text->SetScriptChecked("raw \xff", true));
    EXPECT_EQ(text->GetScript(), "raw \xff") << "kept when asked to";
    EXPECT_EQ(text->GetScriptClassName(), "");
    EXPECT_EQ(MakeScript("Mover")->GetScriptClassName(), "Mover");
}
