using System;
using System.Globalization;
using ZarvoEngine;

namespace MonoTests
{
    // QualitySettings, and the light calls that share its values or check their arguments.
    public static class QualityCalls
    {
        static string F(float value) { return value.ToString("0.###", CultureInfo.InvariantCulture); }

        public static string Names() { return string.Join(",", QualitySettings.names) + " " + QualitySettings.GetQualityLevel(); }

        public static string Clamps()
        {
            string cascades = "";
            foreach (int given in new int[] { 3, 0, 9, 4, -2 })
            {
                QualitySettings.shadowCascades = given;
                cascades += QualitySettings.shadowCascades;
            }
            QualitySettings.shadowProjection = (ShadowProjection)5;
            int projection = (int)QualitySettings.shadowProjection;
            QualitySettings.shadowDistance = -10f;
            float distance = QualitySettings.shadowDistance;
            QualitySettings.shadowDistance = 55f;
            QualitySettings.shadowDistance = float.NaN;
            QualitySettings.lodBias = 1.25f;
            QualitySettings.lodBias = float.PositiveInfinity;
            QualitySettings.maxQueuedFrames = 50;
            int high = QualitySettings.maxQueuedFrames;
            QualitySettings.maxQueuedFrames = -5;
            int low = QualitySettings.maxQueuedFrames;
            QualitySettings.softVegetation = true;
            QualitySettings.particleRaycastBudget = 512;
            QualitySettings.maximumLODLevel = 2;
            QualitySettings.blendWeights = BlendWeights.FourBones;
            QualitySettings.anisotropicFiltering = AnisotropicFiltering.ForceEnable;
            QualitySettings.masterTextureLimit = 1;
            return cascades + " " + projection + " " + F(distance) + " " + F(QualitySettings.shadowDistance) + " " +
                   F(QualitySettings.lodBias) + " " + high + " " + low + " " + QualitySettings.softVegetation + " " +
                   QualitySettings.particleRaycastBudget + " " + QualitySettings.maximumLODLevel + " " +
                   QualitySettings.blendWeights + " " + QualitySettings.anisotropicFiltering + " " +
                   QualitySettings.masterTextureLimit;
        }

        public static void SetLevel(int index, bool expensive) { QualitySettings.SetQualityLevel(index, expensive); }

        public static string Steps()
        {
            QualitySettings.SetQualityLevel(1, false);
            QualitySettings.DecreaseLevel();
            QualitySettings.DecreaseLevel(true);
            int bottom = QualitySettings.GetQualityLevel();
            QualitySettings.IncreaseLevel();
#pragma warning disable 618
            QualityLevel named = QualitySettings.currentLevel;
            QualitySettings.currentLevel = QualityLevel.Fantastic;
#pragma warning restore 618
            return bottom + " " + named + " " + QualitySettings.GetQualityLevel();
        }

        public static string Decrease()
        {
            QualitySettings.DecreaseLevel();
            return QualitySettings.GetQualityLevel().ToString();
        }

        public static void SetLodBias(float bias) { QualitySettings.lodBias = bias; }
        public static void SetVSync(int count) { QualitySettings.vSyncCount = count; }
        public static void SetAntiAliasing(int samples) { QualitySettings.antiAliasing = samples; }

        public static string PixelLights()
        {
            Light.pixelLightCount = 7;
            int fromQuality = QualitySettings.pixelLightCount;
            QualitySettings.pixelLightCount = 2;
            return fromQuality + " " + Light.pixelLightCount;
        }

        public static string ColorSpaces()
        {
            return QualitySettings.desiredColorSpace + " " + QualitySettings.activeColorSpace;
        }

        static string RenderModeOf(Light light, int mode)
        {
            try
            {
                light.renderMode = (LightRenderMode)mode;
                return light.renderMode.ToString();
            }
            catch (Exception e)
            {
                return e.GetType().Name + (e.Message.Length > 0 ? ": " + e.Message : "");
            }
        }

        public static string RenderModes()
        {
            Light light = new GameObject("lamp").AddComponent<Light>();
            string live = RenderModeOf(light, 1) + "|" + RenderModeOf(light, 3) + "|" + RenderModeOf(light, -1) + "|" +
                          light.renderMode;
            ZarvoEngine.Object.DestroyImmediate(light.gameObject);
            return live + "|" + RenderModeOf(light, 3) + "|" + RenderModeOf(light, 2);
        }
    }
}
