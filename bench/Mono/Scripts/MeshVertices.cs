using ZarvoEngine;

namespace BenchScripts
{
    // A script that sets a mesh's vertices and reads them back, count times;
    // the set and the get alone; and the get's managed array alone.
    public static class MeshVertices
    {
        static Mesh mesh;
        static Vector3[] vertices;

        public static void Prepare(int vertexCount)
        {
            mesh = new Mesh();
            vertices = new Vector3[vertexCount];
            for (int i = 0; i < vertexCount; ++i)
                vertices[i] = new Vector3(i, i * 0.5f, -i);
            mesh.vertices = vertices;
        }

        public static int Sets(int count)
        {
            for (int i = 0; i < count; ++i)
                mesh.vertices = vertices;
            return count;
        }

        public static int Gets(int count)
        {
            int length = 0;
            for (int i = 0; i < count; ++i)
                length += mesh.vertices.Length;
            return length;
        }

        public static int Allocations(int count)
        {
            int length = 0;
            for (int i = 0; i < count; ++i)
                length += new Vector3[vertices.Length].Length;
            return length;
        }

        public static int RoundTrips(int count)
        {
            int length = 0;
            for (int i = 0; i < count; ++i)
            {
                mesh.vertices = vertices;
                length += mesh.vertices.Length;
            }
            return length;
        }
    }
}
