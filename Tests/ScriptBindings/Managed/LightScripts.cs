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
            light.renderMode = (LightRenderMode)7;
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
    }
}
