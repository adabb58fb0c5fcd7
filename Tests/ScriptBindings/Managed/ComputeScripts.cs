using System;
using System.Runtime.Serialization;
using ZarvoEngine;

namespace MonoTests
{
    // Compute shaders and buffers as game scripts use them.
    public static class ComputeCalls
    {
        static string Raised(Action action)
        {
            try
            {
                action();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name + (e.Message.Length > 0 ? ":" + e.Message : "");
            }
        }

        // The shader has kernels "First" and "Second", parameters "_A" and
        // "_B" and a readable buffer "data" in the first kernel.
        public static string Shader(ComputeShader shader)
        {
            string text = shader.FindKernel("Nothing") + " " + shader.FindKernel("Second");
            shader.SetFloat("_A", BitConverter.ToSingle(BitConverter.GetBytes(0x40490FDB), 0));
            shader.SetInt("_B", 0x40490FDB);
            shader.SetVector("_V", new Vector4(1, 2, 3, 4));
            shader.SetFloats("_F", 5f, 6f);
            shader.SetInts("_I", 7);

            ComputeBuffer unmade = (ComputeBuffer)FormatterServices.GetUninitializedObject(typeof(ComputeBuffer));
            text += " " + Raised(() => shader.SetBuffer(0, "data", unmade));
            ComputeBuffer buffer = new ComputeBuffer(10, 16);
            shader.SetBuffer(0, "data", buffer);
            text += " " + Raised(() => shader.SetTexture(0, "tex", null));
            shader.Dispatch(0, 2, 1, 1);
            buffer.Release();
            return text;
        }

        public static string Buffers()
        {
            ComputeBuffer buffer = new ComputeBuffer(10, 16);
            Vector4[] values = new Vector4[10];
            for (int i = 0; i < 10; ++i)
                values[i] = new Vector4(i, i, i, i);
            buffer.SetData(values);
            // Larger than the buffer: only its 160 bytes come back.
            float[] back = new float[48];
            buffer.GetData(back);
            string text = buffer.count + " " + buffer.stride + " " + back[4] + " " + back[39] + " " + back[40];

            ComputeBuffer append = new ComputeBuffer(4, 4, ComputeBufferType.Append);
            ComputeBuffer.CopyCount(buffer, append, 0);
            ComputeBuffer.CopyCount(append, buffer, 4);
            ComputeBuffer.CopyCount(append, null, 4);
            append.Dispose();

            buffer.Release();
            buffer.Release();
            text += " " + Raised(() => buffer.SetData(values)) + " " + Raised(() => { int n = buffer.count; });
            text += " " + Raised(() => new ComputeBuffer(0, 4)) + " " + Raised(() => new ComputeBuffer(4, -1));
            return text;
        }

        // Larger than the device's largest buffer, then one that fits.
        public static string TooLarge()
        {
            string text = Raised(() => new ComputeBuffer(1, int.MaxValue)).Split(':')[0] + " " +
                          Raised(() => new ComputeBuffer(int.MaxValue, 4)).Split(':')[0];
            ComputeBuffer fits = new ComputeBuffer(256, 4);
            text += " " + fits.count;
            fits.Release();
            return text;
        }

        static ComputeBuffer s_Kept;

        // A buffer the script never releases; Release once the engine let it go.
        public static string Keep() { s_Kept = new ComputeBuffer(8, 4); return "kept"; }
        public static string ReleaseKept()
        {
            string text = Raised(() => s_Kept.Release());
            s_Kept = null;
            return text;
        }
    }
}
