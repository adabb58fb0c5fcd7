#include "Runtime/PlayerShell/Screenshots/Screenshots.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/PlayerShell/Screenshots/ScreenshotImage.h"
#include "Runtime/PlayerShell/Services/Files/FileSystem.h"
#include "Runtime/PlayerShell/Services/Screenshots/ScreenshotRequest.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <csetjmp>

namespace
{
ScreenCaptureSource* s_CaptureSource = nullptr;

struct ScreenshotJob
{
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
    StoreScreenshot(job->path, *job->image);
    ZARVO_DELETE(job->image, kMemTexture);
    ZARVO_DELETE(job, kMemTexture);
    return nullptr;
}

void AppendPNGBytes(png_structp png, png_bytep data, png_size_t length)
{
    dynamic_array<uint8_t>* out = static_cast<dynamic_array<uint8_t>*>(png_get_io_ptr(png));
    const size_t start = out->size();
    if (!out->resize_uninitialized(start + length))
        png_error(png, "out of memory");
    memcpy(out->data() + start, data, length);
}

void FlushPNG(png_structp)
{
}

void OnPNGWarning(png_structp, png_const_charp)
{
}

// Kept free of objects with destructors: libpng leaves it through longjmp on failure.
bool WritePNG(png_bytep* rows, int width, int height, dynamic_array<uint8_t>* out)
{
    png_structp png = png_create_write_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, OnPNGWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendPNGBytes, FlushPNG);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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
    return -(std::log(static_cast<float>(factor)) / 0.6931471805599453f) - 1.0f;
}

void OffsetProjectionForTile(Matrix4x4f& projection, bool orthographic, float viewportWidth, float viewportHeight,
                             int row, int column, int factor)
{
    const float n = static_cast<float>(factor);
    const float dx = (static_cast<float>(column) / n - 0.5f) / (viewportWidth * 0.5f);
    const float dy = (static_cast<float>(row) / n - 0.5f) / (viewportHeight * 0.5f);
    if (orthographic)
    {
        projection.Get(0, 3) -= dx;
        projection.Get(1, 3) -= dy;
    }
    else
    {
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
            InterleaveScreenshotTile(tile, *result, j, i, n);
        }
    }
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
        thread.WaitForExit(false);
        thread.Run(StoreScreenshotJob, job);
    }
    else
        ErrorString("Failed to capture screen shot");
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
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    dynamic_array<uint8_t> rgb(kMemTexture);
    dynamic_array<png_bytep> rows(kMemTexture);
    if (!rgb.resize_uninitialized(static_cast<size_t>(width) * height * 3) || !rows.resize_uninitialized(height))
        return false;
    for (int y = 0; y < height; ++y)
    {
        // PNG rows run top to bottom; the image's row 0 is the bottom one.
        uint8_t* out = rgb.data() + static_cast<size_t>(height - 1 - y) * width * 3;
        const uint8_t* in = image.GetRow(y);
        for (int x = 0; x < width; ++x)
        {
            out[x * 3 + 0] = in[x * 4 + 0];
            out[x * 3 + 1] = in[x * 4 + 1];
            out[x * 3 + 2] = in[x * 4 + 2];
        }
    }
    for (int y = 0; y < height; ++y)
        rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;
    if (!WritePNG(rows.data(), width, height, &png))
    {
        png.clear();
        return false;
    }
    return true;
}

bool StoreScreenshot(const EngineString& path, const ScreenshotImage& image)
{
    dynamic_array<uint8_t> png(kMemTexture);
    if (!EncodeScreenshotPNG(image, png) || !WriteBytesToFile(png.data(), png.size(), path))
    {
        ErrorString("Failed to store screen shot");
        return false;
    }
    return true;
}
