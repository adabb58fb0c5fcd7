using System.Collections;
using ZarvoEngine;

// Script classes of a game, as the method cache sees them.
public class Mover : MonoBehaviour
{
    void Awake() {}
    void Update() {}
    void LateUpdate() {}
    public void OnLevelWasLoaded(int level) {}
}

public class CoroutineStart : MonoBehaviour
{
    IEnumerator Start() { yield return null; }
}

public class PlainStart : MonoBehaviour
{
    void Start() {}
}

public class CoroutineUpdate : MonoBehaviour
{
    IEnumerator Update() { yield return null; }
}

public class UpdateBase : MonoBehaviour
{
    protected void Update() {}
    void FixedUpdate() {}
}

// Its Update with a parameter hides the base's: neither is called.
public class UpdateWithParameter : UpdateBase
{
    void Update(int frame) {}
}

public class MessageHandlers : MonoBehaviour
{
    void OnLevelWasLoaded(int level) {}
    void OnApplicationPause(float wrong) {}
    void OnApplicationQuit(int unexpected) {}
    void OnTakeAnything(object anything) {}
    void OnTwo(int a, int b) {}
    void OnNotForScripts() {}
}

// Names of every length a lookup by name reads in a different way, and one
// method of each parameter shape a call by name converts to.
public class NamedMethods : MonoBehaviour
{
    void A() {}
    void Abc() {}
    void Abcd() {}
    void Abcdefg() {}
    void Abcdefgh() {}
    void Abcdefghi() {}
    void AbcdefghijklmnopQ() {}
    void TakeFloat(float value) {}
    void TakeTwo(int a, int b) {}
}

public class Settings : ScriptableObject {}
public abstract class AbstractBehaviour : MonoBehaviour {}
public class GenericBehaviour<T> : MonoBehaviour {}
public class NotAScript {}

namespace Game.Enemies
{
    public class Orc : MonoBehaviour
    {
        void Update() {}
    }
}
