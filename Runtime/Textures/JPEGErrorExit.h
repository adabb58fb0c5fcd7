#pragma once
// The libjpeg error manager both JPEG directions use: a fatal error jumps back
// to the caller's setjmp point instead of ending the process, and the
// library's messages are dropped (a file that is no JPEG is tried as PNG next).
//
//   JPEGErrorExit error;                           // Jpeg() opened
//   info.err = UseJPEGErrorExit(error);
//   if (setjmp(error.jump)) ...                    // in a frame without destructors

#include "Runtime/Textures/ImageLibraries.h"

#include <csetjmp>

struct JPEGErrorExit
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

namespace jpeg_error_exit_detail
{
inline void OnFatalError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JPEGErrorExit*>(info->err)->jump, 1);
}

inline void OnMessage(j_common_ptr) {}
} // namespace jpeg_error_exit_detail

inline jpeg_error_mgr* UseJPEGErrorExit(JPEGErrorExit& error)
{
    jpeg_error_mgr* manager = Jpeg()->jpeg_std_error(&error.manager);
    manager->error_exit = jpeg_error_exit_detail::OnFatalError;
    manager->output_message = jpeg_error_exit_detail::OnMessage;
    return manager;
}
