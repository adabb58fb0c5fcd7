using System;
using ZarvoEngine;

namespace MonoTests
{
    // Lights and the level's render settings as game scripts drive them.
    public static class LightCalls
    {
        public static string Lights()
        {
            GameObject lamp = new GameObject("lamp");
            Light light = lamp.AddComponent<Light>();
            light.type = LightType.Spot;
            light.intensity = 9f;
            light.spotAngle = 200f;
            light.color = new Color(1f, 0.5f, 0.25f, 1f);
            try
            {
                light.renderMode = (LightRenderMode)7;
            }
            catch (ArgumentException)
            {
            }
            GameObject sun = new GameObject("sun");
            Light second = sun.AddComponent<Light>();
            second.type = LightType.Directional;
            second.cullingMask = 1 << 3;
            string found = Light.GetLights(LightType.Spot, 0).Length + " " + Light.GetLights(LightType.Directional, 0).Length
                           + " " + Light.GetLights(LightType.Directional, 3).Length;
            return light.type + " " + light.intensity + " " + light.spotAngle + " " + light.color.g + " "
                   + light.renderMode + " " + found;
        }

        public static string Fog()
        {
            RenderSettings.fog = true;
            RenderSettings.fogMode = FogMode.Linear;
            RenderSettings.fogStartDistance = 4f;
            RenderSettings.fogEndDistance = 40f;
            RenderSettings.ambientLight = new Color(0.5f, 0.5f, 0.5f, 1f);
            return RenderSettings.fog + " " + RenderSettings.fogMode + " " + RenderSettings.fogEndDistance + " "
                   + RenderSettings.ambientLight.r + " " + (RenderSettings.skybox == null);
        }

        // Settings are stored as given; any material reference may be cleared.
        public static string Projectors()
        {
            Projector projector = new GameObject("slide").AddComponent<Projector>();
            projector.nearClipPlane = -3f;
            projector.orthographic = true;
            projector.ignoreLayers = 1 << 4;
            projector.material = null;
            return projector.nearClipPlane + " " + projector.orthographic + " " + projector.ignoreLayers + " "
                   + (projector.material == null);
        }

        // A flare that is gone reads back as null; an unregistered lens flare
        // keeps its settings without reaching the flare manager.
        public static string LensFlares(Flare gone)
        {
            LensFlare lens = new GameObject("glare").AddComponent<LensFlare>();
            lens.brightness = 2f;
            lens.color = new Color(1f, 0.5f, 0f, 1f);
            lens.enabled = false;
            lens.brightness = 7f;
            lens.fadeSpeed = 9f;
            lens.flare = gone;
            return lens.brightness + " " + lens.fadeSpeed + " " + (lens.flare == null) + " " + lens.color.g;
        }
    }
}
