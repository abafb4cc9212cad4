/*
 * Decides from an IEEE 1284 device id whether a printer can be configured, and explains why not
 * when it cannot. Identify parses the id and takes its version, model and maker. LookupPrinter
 * turns the names into USB vendor and product ids through the printer-id document, then fetches
 * the matching description record. The model must then have a network connection, and a base dock
 * must also run firmware 3.01 or later. The boolean entry points pass a null `why`, while
 * WhyPrinterUnsupported passes a string to collect the reason.
 */
#include "Common/ConfigSupport/PrinterIdentification.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "Common/ConfigSupport/DeviceID1284.h"
#include "Common/ConfigSupport/PrinterIDs.h"
#include "Common/Headers/PrinterDescription.h"
#include "Tessary/xml-utilities/XMLUtilities.h"

const char* const BaseDockModelName = "Glimmer Dock";

namespace {

constexpr double kBaseDockMinimumVersion = 3.01;

bool HasNetworkConnection(const PrinterConfig& printer) {
    for (const auto& connection : printer.GetConnections())
        if (connection && connection->kind == ConnectionType::kNetwork) return true;
    return false;
}

// A document's path as a person reads it.
std::string Shown(const Tessary::I8NString& path) {
    try {
        return Tessary::ToUtf8String(path);
    } catch (const std::exception&) {
        return "a document of the install folder";
    }
}

// The lookup and the identification, each telling in `why`, when asked,
// why it answers false.
bool LookupPrinter(const Tessary::I8NString& descriptionPath, const Tessary::I8NString& idsPath,
                   const std::string& manufacturer, const std::string& model, PrinterConfig& out, std::string* why) {
    PrinterIDMap manufacturers, models;
    if (!LoadPrinterIDs(idsPath, manufacturers, models)) {
        if (why != nullptr) *why = WhyDocumentUnusable(idsPath);
        return false;
    }
    const auto vendor = manufacturers.find(manufacturer);
    const auto product = models.find(model);
    // Both names must be listed, and the reason does not say which one is missing.
    if (vendor == manufacturers.end() || product == models.end()) {
        if (why != nullptr)
            *why = "its maker \"" + manufacturer + "\" and model \"" + model + "\" are not both listed in " +
                   Shown(idsPath);
        return false;
    }
    if (LoadPrinterConfigByVidPid(descriptionPath, static_cast<unsigned>(vendor->second),
                                  static_cast<unsigned>(product->second), out))
        return true;
    // A by-id lookup fails in the same way for a broken document and for an absent model, so the
    // description is loaded again only to tell those two cases apart.
    if (why != nullptr) {
        std::vector<PrinterConfig> printers;
        *why = !LoadPrinterConfig(descriptionPath, printers)
                   ? WhyDocumentUnusable(descriptionPath)
                   : Shown(descriptionPath) + " does not describe its model \"" + model + "\"";
    }
    return false;
}

bool Identify(const char* id, const Tessary::I8NString& descriptionPath, const Tessary::I8NString& idsPath,
              std::string* why) {
    // Stores the reason only when one was asked for and always yields false, so each check can end
    // with `return refuse(...)`.
    const auto refuse = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    DeviceID1284 deviceId;
    if (!deviceId.Parse(id)) return refuse("its device id names no maker or no model");
    char version[64];
    char model[255];
    char manufacturer[255];
    // Every model must report a version, though only the base dock's version is compared.
    if (!deviceId.GetVersion(version, sizeof version)) return refuse("its device id gives no firmware version");
    if (!deviceId.GetModel(model, sizeof model) || !deviceId.GetManufacturer(manufacturer, sizeof manufacturer))
        return refuse("its device id names a maker or model too long to look up");
    PrinterConfig printer;
    if (!LookupPrinter(descriptionPath, idsPath, manufacturer, model, printer, why)) return false;
    if (!HasNetworkConnection(printer))
        return refuse("its model \"" + std::string(model) + "\" has no network to set up");
    // The match is exact and case-sensitive, and any other model is accepted at this point.
    if (std::strcmp(model, BaseDockModelName) != 0) return true;
    double firmware = 0;
    // Without `why`, a version that is not a number throws out of IdentifyPrinterFromDeviceID.
    // With `why`, the same version becomes a reason instead. For example, "3.1" gives 3.1, which
    // passes, while "3.0" is refused.
    if (why == nullptr)
        firmware = boost::lexical_cast<double>(version);
    else if (!boost::conversion::try_lexical_convert(version, firmware))
        return refuse("its firmware version \"" + std::string(version) + "\" is no number");
    if (firmware >= kBaseDockMinimumVersion) return true;
    return refuse("its firmware " + std::string(version) + " is older than 3.01");
}

}  // namespace

bool LookupPrinterByDeviceNames(const Tessary::I8NString& descriptionPath, const Tessary::I8NString& idsPath,
                                const std::string& manufacturer, const std::string& model, PrinterConfig& out) {
    return LookupPrinter(descriptionPath, idsPath, manufacturer, model, out, nullptr);
}

bool IdentifyPrinterFromDeviceID(const char* id) {
    return IdentifyPrinterFromDeviceID(id, GetPrinterConfigPath(), GetPrinterIDsPath());
}

bool IdentifyPrinterFromDeviceID(const char* id, const Tessary::I8NString& descriptionPath,
                                 const Tessary::I8NString& idsPath) {
    return Identify(id, descriptionPath, idsPath, nullptr);
}

std::string WhyPrinterUnsupported(const char* id) {
    return WhyPrinterUnsupported(id, GetPrinterConfigPath(), GetPrinterIDsPath());
}

std::string WhyPrinterUnsupported(const char* id, const Tessary::I8NString& descriptionPath,
                                  const Tessary::I8NString& idsPath) {
    std::string why;
    // An empty result means supported, because every refusal path above sets a non-empty reason.
    if (Identify(id, descriptionPath, idsPath, &why)) return {};
    return why;
}
