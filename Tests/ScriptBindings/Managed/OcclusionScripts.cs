using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // Occlusion areas and portals, and the frustum helpers, as game scripts use them.
    public static class OcclusionCalls
    {
        static string Test(Plane[] planes, Bounds box)
        {
            return GeometryUtility.TestPlanesAABB(planes, box) ? "T" : "F";
        }

        // A camera at the origin looking along +z: boxes around it, behind it,
        // across its right plane far ahead, and without planes.
        public static string Planes()
        {
            Camera camera = new GameObject("eye").AddComponent<Camera>();
            camera.fieldOfView = 60f;
            camera.nearClipPlane = 0.3f;
            camera.farClipPlane = 100f;
            camera.aspect = 1f;
            Plane[] planes = GeometryUtility.CalculateFrustumPlanes(camera);
            float edge = 50f * Mathf.Tan(30f * Mathf.Deg2Rad);
            string result = planes.Length + " " + Test(planes, new Bounds(Vector3.zero, Vector3.one * 2f))
                            + Test(planes, new Bounds(new Vector3(0f, 0f, -10f), Vector3.one))
                            + Test(planes, new Bounds(new Vector3(edge, 0f, 50f), Vector3.one))
                            + Test(planes, new Bounds(new Vector3(edge + 5f, 0f, 50f), Vector3.one))
                            + Test(new Plane[0], new Bounds(new Vector3(0f, 0f, -10f), Vector3.one));
            // Every plane of a long array counts, the fortieth too.
            Plane[] many = new Plane[40];
            for (int i = 0; i < many.Length; ++i)
                many[i] = new Plane(Vector3.up, 100f);
            result += " " + Test(many, new Bounds(Vector3.zero, Vector3.one));
            many[39] = new Plane(Vector3.up, -100f);
            result += Test(many, new Bounds(Vector3.zero, Vector3.one));
            // The planes face inwards: the near plane is 0.3 ahead of the camera.
            result += " " + planes[4].GetDistanceToPoint(new Vector3(0f, 0f, 1.3f)).ToString("0.0");
            MethodInfo extract = typeof(GeometryUtility).GetMethod("INTERNAL_CALL_Internal_ExtractPlanes",
                                                                    BindingFlags.NonPublic | BindingFlags.Static);
            try
            {
                extract.Invoke(null, new object[] { new Plane[5], Matrix4x4.identity });
                result += " no exception";
            }
            catch (TargetInvocationException e)
            {
                result += " " + e.InnerException.GetType().Name;
            }
            return result;
        }

        public static string Area()
        {
            OcclusionArea area = new GameObject("area").AddComponent<OcclusionArea>();
            area.center = new Vector3(1f, 2f, 3f);
            area.size = new Vector3(4f, 5f, 6f);
            return area.center + " " + area.size;
        }

        // Closes a portal the test made on an inactive game object.
        public static string ClosePortal(OcclusionPortal portal)
        {
            portal.open = false;
            return portal.open.ToString();
        }

        public static string DestroyedPortal(OcclusionPortal gone)
        {
            try
            {
                gone.open = true;
                return "no exception";
            }
            catch (NullReferenceException)
            {
                return "NullReferenceException";
            }
        }
    }
}
