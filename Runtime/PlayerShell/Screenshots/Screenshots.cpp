/*
 * Captures the frame a script asked for and saves it as a PNG on a worker thread.
 * CaptureScreenshotIfRequested takes the pending request, CaptureScreen gets the pixels through
 * the installed source, either directly or tile by tile, and a ScreenshotJob carries the image to
 * the worker, which encodes and writes it. The source pointer and the single worker thread are
 * shared by all captures, so a source must be set before the first one.
 */
#include "Runtime/PlayerShell/Screenshots/Screenshots.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/Screenshots/ScreenshotRequest.h"
#include "Runtime/PlayerShell/Screenshots/ScreenshotImage.h"
#include "Runtime/Textures/ImageEncoding.h"

#include <cmath>
#include <cstdint>

namespace
{
ScreenCaptureSource* s_CaptureSource = nullptr;

struct ScreenshotJob
{
    // The job has its own copy of the path and owns the image; StoreScreenshotJob deletes both
    // image and job.
    EngineString path;
    ScreenshotImage* image;
};

// One worker, reused for every save; a plain object, since the owner joins it before each reuse.
Thread& ScreenshotThread()
{
    static Thread* thread = [] {
        Thread* made = new Thread();
        made->SetName("ZarvoScreenshot");
        return made;
    }();
    return *thread;
}

void* StoreScreenshotJob(void* data)
{
    ScreenshotJob* job = static_cast<ScreenshotJob*>(data);
    // The result is dropped because StoreScreenshot logs its own failure, and the memory is freed
    // either way.
    StoreScreenshot(job->path, *job->image);
    ZARVO_DELETE(job->image, kMemTexture);
    ZARVO_DELETE(job, kMemTexture);
    return nullptr;
}

} // namespace

void SetScreenCaptureSource(ScreenCaptureSource* source)
{
    s_CaptureSource = source;
}

ScreenCaptureSource* GetScreenCaptureSource()
{
    return s_CaptureSource;
}

float GetSuperSampleMipBias(int factor)
{
    // The divisor is the natural logarithm of 2, which turns the quotient into log2: factor 2
    // gives -2, factor 4 gives -3.
    return -(std::log(static_cast<float>(factor)) / 0.6931471805599453f) - 1.0f;
}

void OffsetProjectionForTile(Matrix4x4f& projection, bool orthographic, float viewportWidth, float viewportHeight,
                             int row, int column, int factor)
{
    const float n = static_cast<float>(factor);
    // Clip space is 2 units wide, so dividing by half the viewport turns pixels into clip units.
    // With factor 2 and a width of 1920, column 0 gives -0.5 / 960, half a pixel, and column 1
    // gives 0.
    const float dx = (static_cast<float>(column) / n - 0.5f) / (viewportWidth * 0.5f);
    const float dy = (static_cast<float>(row) / n - 0.5f) / (viewportHeight * 0.5f);
    if (orthographic)
    {
        projection.Get(0, 3) -= dx;
        projection.Get(1, 3) -= dy;
    }
    else
    {
        // Column 2 is multiplied by the view-space z. Where the projection's w is -z, the divide
        // flips the sign, so adding here shifts the picture the same way as subtracting does in
        // the orthographic case.
        projection.Get(0, 2) += dx;
        projection.Get(1, 2) += dy;
    }
}

ScreenshotImage* CaptureScreen(int superSize)
{
    ScreenCaptureSource* source = s_CaptureSource;
    int x = 0, y = 0, width = 0, height = 0;
    if (!source || !source->GetWindowRect(x, y, width, height) || width <= 0 || height <= 0)
        return nullptr;

    // Factors of 0 and 1, and negative ones, all mean a plain capture.
    if (superSize < 2)
    {
        ScreenshotImage* image = ZARVO_NEW(ScreenshotImage, kMemTexture)(width, height);
        if (!image->IsValid() || !source->ReadFrame(x, y, width, height, *image))
        {
            ZARVO_DELETE(image, kMemTexture);
            return nullptr;
        }
        return image;
    }

    const int n = superSize;
    ScreenshotImage* result = ZARVO_NEW(ScreenshotImage, kMemTexture)(width * n, height * n);
    ScreenshotImage tile(width, height);
    // Both images are checked before BeginSuperSampling, so this early return leaves no camera or
    // texture state to restore.
    if (!result->IsValid() || !tile.IsValid())
    {
        ZARVO_DELETE(result, kMemTexture);
        return nullptr;
    }

    source->BeginSuperSampling(GetSuperSampleMipBias(n));
    bool readAll = true;
    for (int i = 0; i < n && readAll; ++i)
    {
        for (int j = 0; j < n && readAll; ++j)
        {
            source->RenderTile(i, j, n);
            if (!source->ReadFrame(x, y, width, height, tile))
            {
                readAll = false;
                break;
            }
            // Column comes before row here, the reverse of RenderTile's order; i is the row in
            // both calls.
            InterleaveScreenshotTile(tile, *result, j, i, n);
        }
    }
    // Reached after a failed read as well, so that projections, biases and limits are put back in
    // either case.
    source->EndSuperSampling();
    if (!readAll)
    {
        ZARVO_DELETE(result, kMemTexture);
        return nullptr;
    }
    return result;
}

void InterleaveScreenshotTile(const ScreenshotImage& tile, ScreenshotImage& destination, int column, int row,
                              int factor)
{
    const int width = tile.GetWidth();
    const int height = tile.GetHeight();
    // A tile that does not fit is a caller's mistake: copy nothing rather than
    // write past the image.
    if (column < 0 || row < 0 || column >= factor || row >= factor ||
        static_cast<int64_t>(width) * factor > destination.GetWidth() ||
        static_cast<int64_t>(height) * factor > destination.GetHeight())
    {
        ErrorString("InterleaveScreenshotTile: the tile does not fit the image");
        return;
    }
    // With factor 2, column 1 and row 0, tile pixel (3, 5) lands at (7, 10); the other three tiles
    // fill the gaps around it.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            memcpy(destination.GetPixel(column + x * factor, row + y * factor), tile.GetPixel(x, y), 4);
}

void CaptureScreenshotIfRequested()
{
    EngineString path;
    int superSize = 0;
    if (!GetScreenshotRequest(path, superSize))
        return;
    ScreenshotImage* image = CaptureScreen(superSize);
    if (image)
    {
        ScreenshotJob* job = ZARVO_NEW(ScreenshotJob, kMemTexture)();
        job->path = path;
        job->image = image;
        Thread& thread = ScreenshotThread();
        // The thread object can be run again only once its last job has ended. The new frame is
        // already captured by now, so two images may be in memory while this waits.
        thread.WaitForExit(false);
        thread.Run(StoreScreenshotJob, job);
    }
    else
        ErrorString("Failed to capture screen shot");
    // Cleared after a failure too, so a capture that cannot work is not tried again each frame.
    ClearScreenshotRequest();
}

void WaitForScreenshotWriter()
{
    ScreenshotThread().WaitForExit(false);
}

bool EncodeScreenshotPNG(const ScreenshotImage& image, dynamic_array<uint8_t>& png)
{
    png.clear();
    if (!image.IsValid())
        return false;
    // Screenshots carry no alpha: the frame is written as RGB.
    ImageReference frame(image.GetWidth(), image.GetHeight(), image.GetRowBytes(), kTexFormatRGBA32,
                         const_cast<uint8_t*>(image.GetRow(0)));
    Image rgb(image.GetWidth(), image.GetHeight(), kTexFormatRGB24);
    if (rgb.IsEmpty())
        return false;
    // The const_cast above is sound because frame is only the source of this copy.
    rgb.BlitImage(frame, ImageReference::kBlitCopy);
    return ConvertImageToPNGBuffer(rgb, png);
}

bool StoreScreenshot(const EngineString& path, const ScreenshotImage& image)
{
    dynamic_array<uint8_t> png(kMemTexture);
    // The file is not touched when encoding fails, since the write is then never reached.
    if (!EncodeScreenshotPNG(image, png) || !WriteBytesToFile(png.data(), png.size(), path))
    {
        ErrorString("Failed to store screen shot");
        return false;
    }
    return true;
}
