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

        public static void Prepare(int count)
        {
            s_Objects = new Updatable[count];
            for (int i = 0; i < count; ++i)
                s_Objects[i] = new Updatable();
        }

        public static void Run()
        {
            Updatable[] objects = s_Objects;
            for (int i = 0; i < objects.Length; ++i)
                objects[i].Update();
        }
    }
}
