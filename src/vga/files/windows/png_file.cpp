// PNG files on Windows through its own encoder, the Windows Imaging
// Component: part of every Windows since Vista, kept up to date with the
// system, so that the program carries no image library of its own.
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <cstddef>

#include "vga/files/picture_files.h"

namespace vga {

namespace {

// Releases a COM object at the end of its scope.
template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace

std::vector<std::uint8_t> PngOf(const Image& image) {
  // COM is started for this thread if nobody has; it stays started, as the
  // encoder's classes are cached for the next picture.
  const HRESULT started = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(started) && started != RPC_E_CHANGED_MODE) return {};
  // The pixels as WIC's 24-bit format has them: blue, green, red.
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (std::size_t from = 0, to = 0; to < bgr.size(); from += 4, to += 3) {
    bgr[to] = image.rgba[from + 2];
    bgr[to + 1] = image.rgba[from + 1];
    bgr[to + 2] = image.rgba[from];
  }
  Held<IWICImagingFactory> factory;
  Held<IStream> stream;
  Held<IWICBitmapEncoder> encoder;
  Held<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))) ||
      !(stream.p = ::SHCreateMemStream(nullptr, 0)) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(kWidth, kHeight)) || FAILED(frame->SetPixelFormat(&format)) ||
      format != GUID_WICPixelFormat24bppBGR ||
      FAILED(frame->WritePixels(kHeight, kWidth * 3, static_cast<UINT>(bgr.size()), bgr.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return {};
  STATSTG stat;
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  ULONG read = 0;
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
      FAILED(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read)) || read != out.size())
    return {};
  return out;
}

}  // namespace vga
