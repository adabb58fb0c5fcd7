namespace BenchScripts
{
    // The peer of the engine's Update calls: the same number of empty virtual
    // calls, made by managed code itself on as many distinct objects.
    public class Updatable
    {
        public virtual void Update()
        {
        }
    }

    public static class VirtualCallLoop
    {
        static Updatable[] s_Objects;
        static System.Action[] s_Calls;

        public static void Prepare(int count)
        {
            s_Objects = new Updatable[count];
            for (int i = 0; i < count; ++i)
                s_Objects[i] = new Updatable();
        }

        // Objects of their own, each made with its delegate.
        public static void PrepareDelegates(int count)
        {
            s_Calls = new System.Action[count];
            for (int i = 0; i < count; ++i)
                s_Calls[i] = new Updatable().Update;
        }

        // The same calls through delegates bound to each object.
        public static void RunDelegates()
        {
            System.Action[] calls = s_Calls;
            for (int i = 0; i < calls.Length; ++i)
                calls[i]();
        }

        public static void Run()
        {
            Updatable[] objects = s_Objects;
            for (int i = 0; i < objects.Length; ++i)
                objects[i].Update();
        }
    }
}
