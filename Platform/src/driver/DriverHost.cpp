/*
 * Loads a printer rendering plug-in from a module, gives it a helper whose spool writes go to a
 * SpoolSink, and drives it through a document of page images the way a host driver would. Pages
 * can come from binary PPM pixmaps parsed here. Load must succeed before Open, which opens the
 * printer queue, builds the plug-in's private settings and enables its device with a table of host
 * driver functions. PrintDocument then calls StartDoc, each page and EndDoc through Hooked, which
 * prefers the plug-in's hooks over the host's own. The host's functions reach their DriverHost
 * through the device record, count calls, keep arguments and, when banding, feed rows to
 * FilterGraphics.
 */
#include "Platform/DriverHost.h"

#include "HostHelper.h"
#include "Platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <type_traits>

namespace Platform {

// ---- Portable pixmaps ----

namespace {

// Upper bound for every header number, including the maximum value; it is checked digit by digit,
// so a long digit run throws before the long can overflow.
constexpr int kMaxImageSide = 16384;

// Moves `at` past spaces, tabs, CR, LF and '#' comments, stopping on the first other byte or at
// the end; a comment is skipped up to its newline, which the next turn of the loop then consumes.
void SkipBlanksAndComments(std::string_view bytes, std::size_t& at) {
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
        } else {
            return;
        }
    }
}

// Reads one unsigned decimal field after any blanks and comments, leaving `at` on the first
// non-digit. For example, "  640 x" gives 640 with `at` on the blank, and "16385" throws as soon
// as its last digit is added. A sign or letter in place of the number counts as no digits and
// throws "missing".
int ReadHeaderNumber(std::string_view bytes, std::size_t& at, const char* what) {
    SkipBlanksAndComments(bytes, at);
    long value = 0;
    std::size_t digits = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        value = value * 10 + (bytes[at] - '0');
        if (value > kMaxImageSide) throw std::invalid_argument(std::string("PPM ") + what + " too large");
        ++at;
        ++digits;
    }
    if (digits == 0) throw std::invalid_argument(std::string("PPM ") + what + " missing");
    return static_cast<int>(value);
}

}  // namespace

// Accepts only "P6" with a maximum value of exactly 255. Pixel bytes are copied into image.rgb, up
// to as many bytes as it holds, and any bytes beyond that are ignored.
PageImage ParsePpm(std::string_view bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') throw std::invalid_argument("it does not begin with P6");
    std::size_t at = 2;
    const int width = ReadHeaderNumber(bytes, at, "width");
    const int height = ReadHeaderNumber(bytes, at, "height");
    const int maxValue = ReadHeaderNumber(bytes, at, "maximum value");
    // A zero width or height passes ReadHeaderNumber, so it is refused here.
    if (width == 0 || height == 0) throw std::invalid_argument("PPM image is empty");
    if (maxValue != 255) throw std::invalid_argument("PPM maximum value must be 255");
    // Exactly one whitespace byte ends the header and is consumed on the next line. Blanks are not
    // skipped in a loop here, because the first pixel byte may itself equal a blank or '#'.
    if (at >= bytes.size() || (bytes[at] != ' ' && bytes[at] != '\n' && bytes[at] != '\t' && bytes[at] != '\r'))
        throw std::invalid_argument("PPM header not ended by a blank");
    ++at;
    PageImage image(width, height);
    // `at` is at most bytes.size() here, since the check above saw a byte at `at` before the
    // increment, so the subtraction cannot wrap.
    if (bytes.size() - at < image.rgb.size()) throw std::invalid_argument("PPM pixel data truncated");
    std::memcpy(image.rgb.data(), bytes.data() + at, image.rgb.size());
    return image;
}

// Turns every failure into std::invalid_argument so callers catch one type. A missing file, which
// ReadDiskFile reports as an empty optional, gets ENOENT's text, and parse errors are prefixed
// with the path.
PageImage LoadPpm(const std::string& path) {
    std::optional<std::string> bytes;
    try {
        bytes = ReadDiskFile(path);
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(error.what());
    }
    if (!bytes) throw std::invalid_argument("cannot read " + path + ": " + std::strerror(ENOENT));
    try {
        return ParsePpm(*bytes);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(path + " is not a binary PPM pixmap: " + error.what());
    }
}

// Writes the smallest header ParsePpm accepts, "P6\nW H\n255\n", followed by the raw rgb bytes, so
// the output parses back to the same image.
std::string EncodePpm(const PageImage& image) {
    std::string out = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    out.append(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size());
    return out;
}

void SavePpm(const PageImage& image, const std::string& path) {
    WriteDiskFile(path, EncodePpm(image));
}

// Counts every call, even one that stores nothing, and appends only what fits under `limit`. For
// example, with limit 10 and 8 bytes held, a 5-byte write stores 2 and returns 2; once the sink is
// full, each write returns 0.
DWORD MemorySpoolSink::Write(const BYTE* data, DWORD size) {
    ++writes;
    const std::size_t room = limit > bytes.size() ? limit - bytes.size() : 0;
    const DWORD taken = static_cast<DWORD>(std::min<std::size_t>(size, room));
    bytes.insert(bytes.end(), data, data + taken);
    return taken;
}

// ---- The host ----

struct DriverHost::HostDevice {
    DEVOBJ device;  // first: the plug-in only sees this part
    // Back pointer that DriverFunctions::HostOf reads from a device handle.
    DriverHost* host;
};

// The interface handed to the plug-in by PublishDriverInterface; here it overrides only spool
// writing, which it routes to the sink.
class DriverHost::Helper final : public detail::HostHelper<IPrintOemDriverUni, IID_IPrintOemDriverUni> {
public:
    explicit Helper(SpoolSink& sink) : sink_(sink) {}
    // *written is cleared first so it is defined on every return. A zero-size write never reaches
    // the sink, even with a null buffer. S_OK is returned even when the sink takes fewer bytes
    // than offered, and the shortfall shows only in *written.
    HRESULT DrvWriteSpoolBuf(PDEVOBJ, PVOID buffer, DWORD size, DWORD* written) override {
        if (written != nullptr) *written = 0;
        if (buffer == nullptr && size != 0) return E_POINTER;
        const DWORD taken = size == 0 ? 0 : sink_.Write(static_cast<const BYTE*>(buffer), size);
        if (written != nullptr) *written = taken;
        return S_OK;
    }

private:
    SpoolSink& sink_;
};

// The driver's own implementations: they count their calls; NextBand also
// renders the band into rows for FilterGraphics, as the driver does.
struct DriverFunctions {
    // Only handles made from a HostDevice are valid here; PrintDocument sets each surface's dhpdev
    // to &device_->device, the record's first member.
    static DriverHost* HostOf(DHPDEV device) {
        // DEVOBJ is the first member of the host's device record.
        return device == nullptr ? nullptr : reinterpret_cast<DriverHost::HostDevice*>(device)->host;
    }
    // Calls that carry a null device are not counted.
    static void Count(DHPDEV device, ULONG index) {
        if (DriverHost* host = HostOf(device)) ++host->calls_[index];
    }
    static BOOL StartDoc(SURFOBJ* s, LPWSTR, DWORD) {
        Count(s->dhpdev, INDEX_DrvStartDoc);
        return TRUE;
    }
    static BOOL EndDoc(SURFOBJ* s, FLONG) {
        Count(s->dhpdev, INDEX_DrvEndDoc);
        return TRUE;
    }
    static BOOL StartPage(SURFOBJ* s) {
        Count(s->dhpdev, INDEX_DrvStartPage);
        return TRUE;
    }
    static BOOL SendPage(SURFOBJ* s) {
        Count(s->dhpdev, INDEX_DrvSendPage);
        return TRUE;
    }
    // Restarts banding at the image's top row and reports the first band's origin as 0,0.
    static BOOL StartBanding(SURFOBJ* s, POINTL* origin) {
        Count(s->dhpdev, INDEX_DrvStartBanding);
        DriverHost* host = HostOf(s->dhpdev);
        host->bandTop_ = 0;
        if (origin != nullptr) *origin = POINTL{0, 0};
        return TRUE;
    }
    // Sends rows bandTop_ up to bandTop_ + bandHeight_, clipped to the image, one FilterGraphics
    // call per row of width*3 bytes with the channel order reversed. It then advances bandTop_ and
    // reports the next band's top, or -1,-1 once the image is done. For example, with height 10
    // and band height 4, three calls cover rows 0-3, 4-7 and 8-9, with origins (0,4), (0,8) and
    // (-1,-1).
    static BOOL NextBand(SURFOBJ* s, POINTL* origin) {
        Count(s->dhpdev, INDEX_DrvNextBand);
        DriverHost* host = HostOf(s->dhpdev);
        const PageImage* image = host->bandImage_;
        if (image == nullptr || origin == nullptr) return FALSE;
        const int end = std::min(image->height, host->bandTop_ + host->bandHeight_);
        // One row buffer is reused for every row and band; resizing it on each call keeps it
        // matched to the current image's width.
        host->bandRow_.resize(static_cast<std::size_t>(image->width) * 3);
        for (int y = host->bandTop_; y < end; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const BYTE* p = image->Pixel(x, y);
                BYTE* q = host->bandRow_.data() + static_cast<std::size_t>(x) * 3;
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
            }
            host->plugin_->FilterGraphics(&host->device_->device, host->bandRow_.data(),
                                          static_cast<DWORD>(host->bandRow_.size()));
        }
        host->bandTop_ = end;
        *origin = end >= image->height ? POINTL{-1, -1} : POINTL{0, end};
        return TRUE;
    }
    // Every escape is counted and answered with 0.
    static ULONG Escape(SURFOBJ* s, ULONG, ULONG, PVOID, ULONG, PVOID) {
        Count(s->dhpdev, INDEX_DrvEscape);
        return 0;
    }
    static BOOL RealizeBrush(PVOID, SURFOBJ* s, SURFOBJ*, SURFOBJ*, PVOID, ULONG) {
        Count(s->dhpdev, INDEX_DrvRealizeBrush);
        return TRUE;
    }
    // Lets Recorded find the device from its first argument, whether that is a surface, which may
    // be null, or a device handle.
    static DHPDEV DeviceOf(SURFOBJ* s) { return s == nullptr ? nullptr : s->dhpdev; }
    static DHPDEV DeviceOf(DHPDEV device) { return device; }
    // An argument's bits, widened without sign.
    template <typename T>
    static std::uintptr_t Bits(T value) {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<std::uintptr_t>(value);
        } else {
            return static_cast<std::uintptr_t>(static_cast<std::make_unsigned_t<T>>(value));
        }
    }
    // Every other function counts its call, keeps its arguments and answers
    // success (a null pointer where it returns one).
    template <ULONG Index, typename Result, typename First, typename... Rest>
    static Result Recorded(First first, Rest... rest) {
        if (DriverHost* host = HostOf(DeviceOf(first))) {
            ++host->calls_[Index];
            host->arguments_[Index] = {Bits(first), Bits(rest)...};
        }
        if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        } else {
            return Result{1};
        }
    }
    // The PFN argument is a null pointer used only to deduce the signature, so the Recorded
    // instance has exactly the parameter and result types that the plug-in calls it with.
    template <ULONG Index, typename Result, typename First, typename... Rest>
    static PFN RecordedFunction(Result (*)(First, Rest...)) {
        return reinterpret_cast<PFN>(&Recorded<Index, Result, First, Rest...>);
    }
    // Without a surface only the escape query comes; of the font escapes
    // this driver knows that query alone.
    static ULONG FontManagement(SURFOBJ* s, FONTOBJ* font, ULONG mode, ULONG inSize, PVOID in, ULONG outSize,
                                PVOID out) {
        // With a surface, this is recorded like the other generic functions.
        if (s != nullptr) return Recorded<INDEX_DrvFontManagement, ULONG>(s, font, mode, inSize, in, outSize, out);
        // Apart from that, only a QUERYESCSUPPORT query with at least one ULONG of input is
        // answered. The ULONG is copied out with memcpy because the input buffer may be unaligned,
        // and the answer is 1 only when the escape asked about is QUERYESCSUPPORT itself.
        if (mode != QUERYESCSUPPORT || in == nullptr || inSize < sizeof(ULONG)) return 0;
        ULONG escape = 0;
        std::memcpy(&escape, in, sizeof escape);
        return escape == QUERYESCSUPPORT ? 1 : 0;
    }
};

// Maps a driver function index to the host's implementation, or nullptr when the host has none.
// The constructor relies on that nullptr to decide which indexes go into the table.
PFN DriverHost::DriverFunction(ULONG index) {
    switch (index) {
        case INDEX_DrvStartDoc:
            return reinterpret_cast<PFN>(&DriverFunctions::StartDoc);
        case INDEX_DrvEndDoc:
            return reinterpret_cast<PFN>(&DriverFunctions::EndDoc);
        case INDEX_DrvStartPage:
            return reinterpret_cast<PFN>(&DriverFunctions::StartPage);
        case INDEX_DrvSendPage:
            return reinterpret_cast<PFN>(&DriverFunctions::SendPage);
        case INDEX_DrvStartBanding:
            return reinterpret_cast<PFN>(&DriverFunctions::StartBanding);
        case INDEX_DrvNextBand:
            return reinterpret_cast<PFN>(&DriverFunctions::NextBand);
        case INDEX_DrvEscape:
            return reinterpret_cast<PFN>(&DriverFunctions::Escape);
        case INDEX_DrvRealizeBrush:
            return reinterpret_cast<PFN>(&DriverFunctions::RealizeBrush);
        case INDEX_DrvFontManagement:
            return reinterpret_cast<PFN>(&DriverFunctions::FontManagement);
// Each listed name becomes a case that returns a recording function with that function's own
// signature.
#define VELMO_RECORDED(name) \
    case INDEX_##name:       \
        return DriverFunctions::RecordedFunction<INDEX_##name>(PFN_##name{});
            VELMO_RECORDED(DrvDitherColor)
            VELMO_RECORDED(DrvStrokePath)
            VELMO_RECORDED(DrvFillPath)
            VELMO_RECORDED(DrvStrokeAndFillPath)
            VELMO_RECORDED(DrvPaint)
            VELMO_RECORDED(DrvBitBlt)
            VELMO_RECORDED(DrvCopyBits)
            VELMO_RECORDED(DrvStretchBlt)
            VELMO_RECORDED(DrvTextOut)
            VELMO_RECORDED(DrvQueryFont)
            VELMO_RECORDED(DrvQueryFontTree)
            VELMO_RECORDED(DrvQueryFontData)
            VELMO_RECORDED(DrvLineTo)
            VELMO_RECORDED(DrvGetGlyphMode)
            VELMO_RECORDED(DrvQueryAdvanceWidths)
            VELMO_RECORDED(DrvGradientFill)
            VELMO_RECORDED(DrvStretchBltROP)
            VELMO_RECORDED(DrvPlgBlt)
            VELMO_RECORDED(DrvAlphaBlend)
            VELMO_RECORDED(DrvTransparentBlt)
#undef VELMO_RECORDED
        default:
            return nullptr;
    }
}

// Scans indexes 0 to 127 and lists, in ascending order, every index DriverFunction implements;
// Open hands this table to the plug-in in EnablePDEV.
DriverHost::DriverHost(SpoolSink& sink) : helper_(std::make_unique<Helper>(sink)) {
    for (ULONG index = 0; index < 128; ++index)
        if (PFN f = DriverFunction(index)) driverTable_.push_back(DRVFN{index, f});
}

DriverHost::~DriverHost() {
    // Close runs first so that DisablePDEV reaches the plug-in before DisableDriver and Release.
    Close();
    if (plugin_ != nullptr) {
        plugin_->DisableDriver();
        plugin_->Release();
        plugin_ = nullptr;
    }
}

// Works once per host and answers E_UNEXPECTED if a plug-in is already held. If publishing the
// helper or EnableDriver fails, plugin_ stays set, so the destructor still disables and releases
// it. EnableDriver fills hooks_, which Hooked searches later.
HRESULT DriverHost::Load(const std::u16string& moduleName, REFCLSID clsid) {
    if (plugin_ != nullptr) return E_UNEXPECTED;
    if (!module_.Load(moduleName)) return E_FAIL;
    void* object = nullptr;
    HRESULT result = module_.CreateInstance(clsid, IID_IPrintOemUni, &object);
    if (FAILED(result)) return result;
    plugin_ = static_cast<IPrintOemUni*>(object);
    result = plugin_->PublishDriverInterface(static_cast<IPrintOemDriverUni*>(helper_.get()));
    if (FAILED(result)) return result;
    return plugin_->EnableDriver(DRIVER_VERSION_HOOKS, sizeof hooks_, &hooks_);
}

// Null until Open succeeds, and again after Close.
PDEVOBJ DriverHost::Device() {
    return device_ ? &device_->device : nullptr;
}

// Needs a loaded plug-in and drops any device opened earlier. The private block is built in up to
// three DevMode steps: OEMDM_SIZE asks for its size, OEMDM_DEFAULT fills it from the public
// settings, and OEMDM_MERGE merges the document's block when one is given.
HRESULT DriverHost::Open(const std::u16string& queueName, const DEVMODEW& publicSettings,
                         const std::vector<BYTE>& documentSettings) {
    if (plugin_ == nullptr) return E_UNEXPECTED;
    Close();
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(queueName.c_str(), &printer_, &defaults)) return E_FAIL;
    // Kept in a member because the settings pointers given to the plug-in must stay valid while
    // the device exists.
    publicSettings_ = publicSettings;

    OEM_DMPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = printer_;
    HRESULT result = plugin_->DevMode(OEMDM_SIZE, &param);
    if (FAILED(result)) return result;
    privateSettings_.assign(param.cbBufSize, 0);
    param.pPublicDMIn = &publicSettings_;
    param.pOEMDMOut = privateSettings_.data();
    result = plugin_->DevMode(OEMDM_DEFAULT, &param);
    if (FAILED(result)) return result;
    if (!documentSettings.empty()) {
        // Never more than the plug-in's own block size is read from it.
        std::vector<BYTE> document(documentSettings);
        // For example, with a 40-byte private block, a 24-byte document block gains 16 zero bytes,
        // while a 60-byte one keeps its size but cbBufSize stays at 40.
        document.resize(std::max(document.size(), privateSettings_.size()), 0);
        param.pOEMDMIn = document.data();
        param.cbBufSize = static_cast<DWORD>(privateSettings_.size());
        result = plugin_->DevMode(OEMDM_MERGE, &param);
        if (FAILED(result)) return result;
    }

    // The record's pointers refer to this host's members, so the host must outlive the device.
    device_ = std::make_unique<HostDevice>();
    device_->host = this;
    device_->device.dwSize = sizeof(DEVOBJ);
    device_->device.hPrinter = printer_;
    device_->device.pPublicDM = &publicSettings_;
    device_->device.pOEMDM = privateSettings_.data();

    // The queue name is cut to the buffer size minus one unit; the zero-initialized array supplies
    // the terminator.
    WCHAR name[PRINTER_NAME_BUFFER_UNITS] = {};
    const std::size_t units = std::min<std::size_t>(queueName.size(), PRINTER_NAME_BUFFER_UNITS - 1);
    std::copy_n(queueName.data(), units, name);
    DRVENABLEDATA driver{DRIVER_VERSION_HOOKS, static_cast<ULONG>(driverTable_.size()), driverTable_.data()};
    PVOID pluginDevice = nullptr;
    result = plugin_->EnablePDEV(&device_->device, name, 0, nullptr, 0, nullptr, 0, nullptr, &driver, &pluginDevice);
    // A failed call or a null plug-in device both drop the device record; the printer stays open
    // until Close.
    if (FAILED(result) || pluginDevice == nullptr) {
        device_.reset();
        return FAILED(result) ? result : E_FAIL;
    }
    device_->device.pdevOEM = pluginDevice;
    return S_OK;
}

void DriverHost::Close() {
    // Safe to call repeatedly: DisablePDEV is called only while a device record exists, and the
    // printer is closed at most once because its handle is then cleared.
    if (device_ && plugin_ != nullptr) plugin_->DisablePDEV(&device_->device);
    device_.reset();
    if (printer_ != nullptr) ClosePrinter(printer_);
    printer_ = nullptr;
}

// Indexes that were never called give 0.
int DriverHost::DriverCalls(ULONG index) const {
    const auto found = calls_.find(index);
    return found == calls_.end() ? 0 : found->second;
}

// An index never recorded gives an empty vector.
std::vector<std::uintptr_t> DriverHost::DriverArguments(ULONG index) const {
    const auto found = arguments_.find(index);
    return found == arguments_.end() ? std::vector<std::uintptr_t>{} : found->second;
}

// Searches the hook table the plug-in returned from EnableDriver and takes the first match.
// Otherwise it falls back to the host's own function, which is nullptr for indexes the host does
// not implement.
PFN DriverHost::Hooked(ULONG index) const {
    for (ULONG i = 0; i < hooks_.c && hooks_.pdrvfn != nullptr; ++i)
        if (hooks_.pdrvfn[i].iFunc == index) return hooks_.pdrvfn[i].pfn;
    return DriverFunction(index);
}

// Copies only the overlap of image and surface, starting at pvScan0 and stepping by lDelta, so a
// negative lDelta fills a bottom-up surface correctly. Each pixel's channel order is reversed, and
// surface pixels outside the image are left untouched.
void DriverHost::DrawImage(const PageImage& image, SURFOBJ& surface) {
    auto* scan0 = static_cast<BYTE*>(surface.pvScan0);
    const int rows = std::min<int>(image.height, surface.sizlBitmap.cy);
    const int columns = std::min<int>(image.width, surface.sizlBitmap.cx);
    for (int y = 0; y < rows; ++y) {
        BYTE* row = scan0 + static_cast<std::ptrdiff_t>(y) * surface.lDelta;
        for (int x = 0; x < columns; ++x) {
            const BYTE* p = image.Pixel(x, y);
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
    }
}

BOOL DriverHost::PrintPage(const PageImage& image, SURFOBJ& surface, const PrintOptions& options) {
    if (!reinterpret_cast<PFN_DrvStartPage>(Hooked(INDEX_DrvStartPage))(&surface)) return FALSE;
    // In surface mode the whole page is drawn and then sent in one call. Otherwise the host
    // renders the image band by band through StartBanding and NextBand.
    if (options.feed == PageFeed::Surface) {
        // The page is erased to white before the application draws on it.
        std::memset(surface.pvBits, 0xFF, surface.cjBits);
        DrawImage(image, surface);
        return reinterpret_cast<PFN_DrvSendPage>(Hooked(INDEX_DrvSendPage))(&surface);
    }
    bandImage_ = &image;
    // At least one row per band, so each NextBand call advances and the loop below always ends.
    bandHeight_ = std::max(1, options.bandHeight);
    POINTL origin{};
    if (!reinterpret_cast<PFN_DrvStartBanding>(Hooked(INDEX_DrvStartBanding))(&surface, &origin)) return FALSE;
    for (;;) {
        if (!reinterpret_cast<PFN_DrvNextBand>(Hooked(INDEX_DrvNextBand))(&surface, &origin)) return FALSE;
        if (origin.x == -1 && origin.y == -1) break;
    }
    // bandImage_ points at the caller's page only while it is being banded.
    bandImage_ = nullptr;
    return TRUE;
}

// The surface is sized to the largest width and height among the pages, and smaller pages are
// drawn at its top left.
BOOL DriverHost::PrintDocument(const std::vector<PageImage>& pages, const PrintOptions& options) {
    if (!device_ || pages.empty()) return FALSE;
    int width = 0, height = 0;
    for (const auto& page : pages) {
        width = std::max(width, page.width);
        height = std::max(height, page.height);
    }
    // Rows are padded to a multiple of 4 bytes; for example, a width of 5 gives 15 bytes, which
    // rounds up to 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<BYTE> bits(stride * height, 0xFF);
    SURFOBJ surface{};
    surface.dhpdev = &device_->device;
    surface.sizlBitmap = SIZEL{width, height};
    surface.cjBits = static_cast<ULONG>(bits.size());
    surface.pvBits = bits.data();
    surface.iBitmapFormat = BMF_24BPP;
    if (options.bottomUp) {
        // Bottom-up layout: image row 0 is the last row in memory, and each following row lies
        // stride bytes lower.
        surface.pvScan0 = bits.data() + stride * (height - 1);
        surface.lDelta = -static_cast<LONG>(stride);
    } else {
        surface.pvScan0 = bits.data();
        surface.lDelta = static_cast<LONG>(stride);
    }
    WCHAR documentName[] = u"Photo";
    // If StartDoc fails, nothing is printed and EndDoc is not called.
    if (!reinterpret_cast<PFN_DrvStartDoc>(Hooked(INDEX_DrvStartDoc))(&surface, documentName, 1)) return FALSE;
    BOOL result = TRUE;
    for (const auto& page : pages) {
        if (!PrintPage(page, surface, options)) {
            result = FALSE;
            break;
        }
    }
    // Once StartDoc has succeeded, EndDoc always runs, even after a page fails, and a failed
    // EndDoc also makes the result FALSE.
    if (!reinterpret_cast<PFN_DrvEndDoc>(Hooked(INDEX_DrvEndDoc))(&surface, 0)) result = FALSE;
    return result;
}

}  // namespace Platform
