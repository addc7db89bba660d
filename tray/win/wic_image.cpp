/*
 * Turns an encoded picture, read from a path or from memory, into an Image of 4 bytes a pixel.
 * Both decoding calls take the same road: COM for the thread, the imaging factory, a decoder for
 * the input, then decode, which picks the largest frame and converts it. A step that fails ends
 * the call with nullopt. The ComScope is declared before the interface pointers because locals are
 * destroyed in reverse order: the pointers must be released before COM is uninitialised.
 */
#include "tray/win/wic_image.h"

#include <cstdint>

#include "core/sys/win/wide.h"
// After windows.h (wide.h).
#include <objbase.h>
#include <wincodec.h>

namespace zib::tray::win {
namespace {

// A COM pointer released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Gives a creating call the raw pointer to fill. Nothing held is released first, so it is for a
  // Com that is still empty.
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread while the object lives.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    // Only a successful CoInitializeEx (S_FALSE included) needs its counterpart. After
    // RPC_E_CHANGED_MODE nothing was taken, and uninitialising would pull COM from under the
    // apartment's owner.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  // Initialised now, or already (RPC_E_CHANGED_MODE: an apartment of the
  // other kind, just as usable for these objects).
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

bool make_factory(Com<IWICImagingFactory>& factory) {
  return SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, factory.out_void()));
}

// The index of the decoder's largest frame, or -1.
int largest_frame(IWICBitmapDecoder* decoder) {
  UINT frames = 0;
  if (FAILED(decoder->GetFrameCount(&frames))) return -1;
  int best = -1;
  uint64_t best_area = 0;
  for (UINT i = 0; i < frames; ++i) {
    Com<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    // An unreadable frame is passed over, so the others still count.
    if (FAILED(decoder->GetFrame(i, frame.out())) || FAILED(frame->GetSize(&w, &h))) continue;
    const uint64_t area = uint64_t(w) * h;
    // The strict comparison keeps the first of equal frames: squares of 16, 48, 48 give index 1.
    // The test for -1 accepts the first readable frame whatever its area.
    if (best < 0 || area > best_area) best = int(i), best_area = area;
  }
  return best;
}

// `source`'s pixels converted to `format` (4 bytes a pixel); false when the
// converter refuses.
bool copy_as(IWICImagingFactory* factory, IWICBitmapSource* source, REFWICPixelFormatGUID format,
             UINT w, UINT h, std::vector<uint8_t>& out) {
  Com<IWICFormatConverter> conv;
  if (FAILED(factory->CreateFormatConverter(conv.out())) ||
      FAILED(conv->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom)))
    return false;
  out.assign(size_t(w) * h * 4, 0);
  // The stride is w * 4 bytes. At the limit of 4096 a side that is 16384 a row and 67108864 in
  // all, which fits the UINT casts.
  return SUCCEEDED(conv->CopyPixels(nullptr, w * 4, UINT(out.size()), out.data()));
}

std::optional<Image> decode(IWICImagingFactory* factory, IWICBitmapDecoder* decoder) {
  const int index = largest_frame(decoder);
  if (index < 0) return std::nullopt;
  Com<IWICBitmapFrameDecode> frame;
  UINT w = 0, h = 0;
  if (FAILED(decoder->GetFrame(UINT(index), frame.out())) || FAILED(frame->GetSize(&w, &h)))
    return std::nullopt;
  // Checked before copy_as allocates, so a huge declared size costs no memory.
  if (w == 0 || h == 0 || w > UINT(IMAGE_MAX_SIDE) || h > UINT(IMAGE_MAX_SIDE)) return std::nullopt;
  Image image;
  image.width = int(w);
  image.height = int(h);
  if (copy_as(factory, frame.get(), GUID_WICPixelFormat32bppRGBA, w, h, image.rgba)) return image;
  // Older imaging components convert only to their native blue-first order.
  if (!copy_as(factory, frame.get(), GUID_WICPixelFormat32bppBGRA, w, h, image.rgba))
    return std::nullopt;
  // Swaps the first and third byte of each pixel: 10 20 30 255 becomes 30 20 10 255.
  for (size_t p = 0; p + 3 < image.rgba.size(); p += 4) std::swap(image.rgba[p], image.rgba[p + 2]);
  return image;
}

}  // namespace

bool imaging_available() {
  ComScope com;
  Com<IWICImagingFactory> factory;
  return com.usable() && make_factory(factory);
}

std::optional<Image> decode_image_file(const std::filesystem::path& path) {
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!com.usable() || !make_factory(factory)) return std::nullopt;
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.out())))
    return std::nullopt;
  return decode(factory.get(), decoder.get());
}

std::optional<Image> decode_image_bytes(const void* data, size_t size) {
  // The upper bound keeps the cast to DWORD below from changing the size.
  if (!data || size == 0 || size > 0x7FFFFFFF) return std::nullopt;
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!com.usable() || !make_factory(factory)) return std::nullopt;
  Com<IWICStream> stream;
  // The stream reads the caller's buffer in place, without a copy; decode is done with it before
  // this returns.
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(
          stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), DWORD(size))))
    return std::nullopt;
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.out())))
    return std::nullopt;
  return decode(factory.get(), decoder.get());
}

}  // namespace zib::tray::win
