using System;
using System.Text;
using ZarvoEngine;

namespace MonoTests
{
    // Procedural materials and their textures as game scripts drive them.
    public static class ProceduralCalls
    {
        public static string Settings(ProceduralMaterial waiting, ProceduralMaterial animated)
        {
            waiting.cacheSize = ProceduralCacheSize.Tiny;
            int cache = (int)waiting.cacheSize;
            waiting.isLoadTimeGenerated = true;
            int behavior = (int)waiting.loadingBehavior;
            waiting.isReadable = true;
            bool readable = waiting.isReadable;
            waiting.animationUpdateRate = 42;
            ProceduralMaterial.substanceProcessorUsage = ProceduralProcessorUsage.All;
            ProceduralMaterial.StopRebuilds();
            waiting.RebuildTexturesImmediately();
            return cache + " " + behavior + " " + readable + " " + waiting.animationUpdateRate + " "
                   + ProceduralMaterial.substanceProcessorUsage + " " + ProceduralMaterial.isSupported + " "
                   + animated.isLoadTimeGenerated + " " + waiting.isProcessing + " " + waiting.isCachedDataAvailable;
        }

        static string Join(string[] texts)
        {
            return texts == null ? "null" : "[" + string.Join(",", texts) + "]";
        }

        public static string Descriptions(ProceduralMaterial material)
        {
            StringBuilder text = new StringBuilder();
            foreach (ProceduralPropertyDescription d in material.GetProceduralPropertyDescriptions())
                text.Append(d.name + " " + d.label + " " + d.group + " " + d.type + " " + d.hasRange + " " + d.minimum
                            + " " + d.maximum + " " + d.step + " " + Join(d.enumOptions) + " " + Join(d.componentLabels)
                            + "|");
            return text.ToString();
        }

        public static string Inputs(ProceduralMaterial material, Texture2D image, Texture2D gone)
        {
            material.SetProceduralBoolean("shiny", true);
            material.SetProceduralFloat("rough", 1.5f);
            material.SetProceduralVector("offset", new Vector4(1f, 2f, 3f, 4f));
            material.SetProceduralColor("tint", new Color(0.25f, 0.5f, 0.75f, 1f));
            material.SetProceduralEnum("quality", 2);
            material.SetProceduralTexture("pattern", image);
            bool bound = material.GetProceduralTexture("pattern") == image;
            material.SetProceduralTexture("pattern", gone);
            bool cleared = (object)material.GetProceduralTexture("pattern") == null;
            material.CacheProceduralProperty("rough", true);
            Vector4 offset = material.GetProceduralVector("offset");
            Color tint = material.GetProceduralColor("tint");
            return material.HasProceduralProperty("shiny") + " " + material.HasProceduralProperty("Shiny") + " "
                   + material.GetProceduralBoolean("shiny") + " " + material.GetProceduralFloat("rough") + " "
                   + offset.x + "," + offset.w + " " + tint.r + "," + tint.b + " " + material.GetProceduralEnum("quality")
                   + " " + bound + " " + cleared + " " + material.IsProceduralPropertyCached("rough") + " "
                   + material.GetProceduralFloat("missing") + " " + material.GetProceduralEnum("missing");
        }

        public static string Presets(ProceduralMaterial material)
        {
            material.SetProceduralFloat("rough", 0.5f);
            string preset = material.preset;
            material.SetProceduralFloat("rough", 0.75f);
            material.preset = preset;
            float back = material.GetProceduralFloat("rough");
            material.preset = "not a preset";
            return back + " " + material.GetProceduralFloat("rough") + " " + preset.Contains("identifier=\"rough\"");
        }

        public static string Textures(ProceduralMaterial material)
        {
            Texture[] all = material.GetGeneratedTextures();
            ProceduralTexture found = material.GetGeneratedTexture("rock_diffuse");
            Color32[] zeros = found.GetPixels32(0, 0, 2, 3);
            int sum = 0;
            foreach (Color32 c in zeros)
                sum += c.r + c.g + c.b + c.a;
            return all.Length + " " + (all[0] == found) + " " + ((object)all[1] == null) + " "
                   + ((object)material.GetGeneratedTexture("none") == null) + " " + (found.GetProceduralMaterial() == material)
                   + " " + found.GetProceduralOutputType() + " " + found.hasAlpha + " " + found.HasBeenGenerated() + " "
                   + found.format + " " + zeros.Length + " " + sum;
        }
    }
}
