using ZarvoEngine;

namespace MonoTests
{
    // The bundle cache and a cached request, as scripts use them.
    public static class CachingCalls
    {
        public static string Settings()
        {
            Caching.expirationDelay = 20000000;
            int clamped = Caching.expirationDelay;
            Caching.expirationDelay = 600;
            Caching.maximumAvailableDiskSpace = 1000;
            return clamped + " " + Caching.expirationDelay + " " + Caching.enabled + " " +
                   Caching.maximumAvailableDiskSpace + " " + (Caching.spaceFree <= 1000) + " " +
                   Caching.CleanNamedCache("../outside") + " " + Caching.IsVersionCached("http://a.example/b", 1) +
                   " " + Caching.GetVersionFromCache("http://a.example/b") + " " +
                   Caching.DeleteFromCache("http://a.example/b");
        }

        public static string CachedRequest(string url)
        {
            WWW request = WWW.LoadFromCacheOrDownload(url, 4, 77);
            byte[] bytes = request.bytes;
            string result = request.url + " " + request.threadPriority + " " + (bytes == null ? -1 : bytes.Length);
            request.Dispose();
            return result;
        }
    }
}
