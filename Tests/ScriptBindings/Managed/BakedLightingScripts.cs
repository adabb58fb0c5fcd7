using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // The level's lightmaps and light probes, and the player's inert gizmos, as scripts reach them.
    public static class BakedLightingCalls
    {
        static string Raised(Action call)
        {
            try
            {
                call();
                return "none";
            }
            catch (Exception e)
            {
                if (e is TargetInvocationException && e.InnerException != null)
                    e = e.InnerException;
                return e.GetType().Name + ": " + e.Message;
            }
        }

        public static string LightmapsMode()
        {
            string four = Raised(() => LightmapSettings.lightmapsMode = (LightmapsMode)4);
            string negative = Raised(() => LightmapSettings.lightmapsMode = (LightmapsMode)(-1));
            string kept = ((int)LightmapSettings.lightmapsMode).ToString();
            LightmapSettings.lightmapsMode = (LightmapsMode)3;
            return four + "|" + negative + "|" + kept + "|" + (int)LightmapSettings.lightmapsMode;
        }

        public static string Lightmaps(Texture2D checker, RenderTexture target)
        {
            LightmapData first = new LightmapData();
            first.lightmap = checker;
            LightmapSettings.lightmaps = new LightmapData[] { first };
            string withNull = Raised(() => LightmapSettings.lightmaps = new LightmapData[] { first, null });
            string kept = LightmapSettings.lightmaps.Length + " " + (LightmapSettings.lightmaps[0].lightmap == checker);

            LightmapData rendered = new LightmapData();
            typeof(LightmapData).GetField("m_Lightmap", BindingFlags.NonPublic | BindingFlags.Instance).SetValue(rendered, target);
            rendered.indirectLightmap = checker;
            LightmapSettings.lightmaps = new LightmapData[] { rendered };
            LightmapData back = LightmapSettings.lightmaps[0];
            return withNull + "|" + kept + "|" + (back.lightmap == null) + " " + (back.indirectLightmap == checker);
        }

        public static string Probes(LightProbes probes)
        {
            // The internal call itself, as a script compiled against another library may reach it with no self.
            MethodInfo interpolate = typeof(LightProbes).GetMethod("INTERNAL_CALL_GetInterpolatedLightProbe",
                                                                   BindingFlags.NonPublic | BindingFlags.Static);
            string nineFloats = Raised(() => interpolate.Invoke(null, new object[] { null, Vector3.zero, null, new float[9] }));
            string wrongLength = Raised(() => probes.coefficients = new float[5]);
            LightmapSettings.lightProbes = probes;
            float[] sh = new float[27];
            LightmapSettings.lightProbes.GetInterpolatedLightProbe(probes.positions[1], null, sh);
            float[] all = probes.coefficients;
            all[27] = 42f;
            probes.coefficients = all;
            return nineFloats + "|" + wrongLength + "|" + probes.count + " " + probes.cellCount + " " + sh[0] + " "
                   + probes.coefficients[27];
        }

        public static string Gizmos()
        {
            string result = "";
            string raised = Raised(() => result = GizmosAndGroups());
            return raised == "none" ? result : raised;
        }

        static string GizmosAndGroups()
        {
            ZarvoEngine.Gizmos.color = Color.red;
            ZarvoEngine.Gizmos.DrawLine(Vector3.zero, Vector3.one);
            Color read = ZarvoEngine.Gizmos.color;
            LightProbeGroup group = new GameObject("group").AddComponent<LightProbeGroup>();
            string onGroup = group == null ? "no group" : group.probePositions.Length.ToString();
            return read.r + " " + read.g + " " + read.b + " " + ZarvoEngine.Gizmos.matrix.m00 + " " + onGroup;
        }
    }
}
