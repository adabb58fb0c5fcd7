using System;
using ZarvoEngine;

namespace MonoTests
{
    // A behaviour the bundles list with the hash they were built against.
    public class Cargo : MonoBehaviour
    {
        public int crates = 3;
    }

    // What the tests ask of asset bundles, from a script.
    public static class BundleCalls
    {
        static AssetBundle s_Bundle;
        static AssetBundleRequest s_Request;

        static string Describe(ZarvoEngine.Object found)
        {
            return found == null ? "null" : found.GetType().Name + ":" + found.name;
        }

        public static string Open(string path)
        {
            AssetBundle bundle = AssetBundle.CreateFromFile(path);
            if (bundle == null)
                return "null";
            s_Bundle = bundle;
            return "open";
        }

        static AssetBundleCreateRequest s_Create;

        public static string OpenFromMemory(string path)
        {
            AssetBundle bundle = AssetBundle.CreateFromMemoryImmediate(System.IO.File.ReadAllBytes(path));
            if (bundle == null)
                return "null";
            s_Bundle = bundle;
            return "open";
        }

        public static string StartFromMemory(string path)
        {
            s_Create = AssetBundle.CreateFromMemory(System.IO.File.ReadAllBytes(path));
            return s_Create.isDone + " " + (s_Create.assetBundle == null ? "null" : "bundle");
        }

        public static string CreatedBundle()
        {
            s_Bundle = s_Create.assetBundle;
            return s_Create.isDone + " " + s_Create.progress + " " + (s_Bundle == null ? "null" : "bundle");
        }

        // A file:// download read at once, then used after it was disposed.
        public static string DownloadText(string path)
        {
            WWW download = new WWW("file://" + path);
            // The size waits for a file:// download; the bytes are there once it is done.
            int size = download.size;
            string text = download.text + " " + size + " " + (download.error == null ? "no error" : download.error);
            download.Dispose();
            try
            {
                text += " " + download.isDone;
            }
            catch (System.NullReferenceException e)
            {
                text += " | " + e.Message;
            }
            return text;
        }

        public static string DownloadBundle(string path)
        {
            WWW download = new WWW("file://" + path);
            s_Bundle = download.assetBundle;
            string text = s_Bundle == null ? "null" : Load("ships/cutter");
            download.Dispose();
            return text;
        }

        public static string Load(string name)
        {
            return Describe(s_Bundle.Load(name, typeof(GameObject))) + " " + Describe(s_Bundle.Load(name, typeof(Transform))) +
                   " " + Describe(s_Bundle.Load(name));
        }

        public static string Contains(string name)
        {
            return s_Bundle.Contains(name).ToString();
        }

        public static string MainAsset()
        {
            return Describe(s_Bundle.mainAsset);
        }

        public static string LoadAll()
        {
            string text = "";
            foreach (ZarvoEngine.Object found in s_Bundle.LoadAll(typeof(GameObject)))
                text += (text.Length == 0 ? "" : ",") + Describe(found);
            return text;
        }

        public static string StartLoadAsync(string name)
        {
            s_Request = s_Bundle.LoadAsync(name, typeof(GameObject));
            return s_Request.isDone.ToString();
        }

        public static string AsyncResult()
        {
            return s_Request.isDone + " " + Describe(s_Request.asset);
        }

        public static string Unload(string all)
        {
            s_Bundle.Unload(all == "all");
            s_Bundle = null;
            return "unloaded";
        }
    }
}
