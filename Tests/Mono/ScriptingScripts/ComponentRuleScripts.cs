using ZarvoEngine;

namespace MonoTests
{
    // Script classes that declare component rules through attributes.
    public class Helper : MonoBehaviour
    {
    }

    [RequireComponent(typeof(Helper))]
    public class NeedsHelper : MonoBehaviour
    {
    }

    // An engine class: the test game objects start without a Transform. (The
    // test scripts have classes named Transform of their own, which are not.)
    [RequireComponent(typeof(ZarvoEngine.Transform))]
    public class NeedsTransform : MonoBehaviour
    {
    }

    // The requirement is inherited, and chains through Helper's own.
    public class NeedsHelperToo : NeedsHelper
    {
    }

    [DisallowMultipleComponent]
    public class Single : MonoBehaviour
    {
    }

    public class DerivedSingle : Single
    {
    }

    public class OtherDerivedSingle : Single
    {
    }

    public abstract class AbstractScript : MonoBehaviour
    {
    }

    public class NotAComponent : ScriptableObject
    {
    }
}

namespace ZarvoEditor
{
    // Stands for a class of the editor's own assemblies.
    public class Inspector : ZarvoEngine.MonoBehaviour
    {
    }
}

namespace MonoTests
{
    public class CustomInspector : ZarvoEditor.Inspector
    {
    }
}
