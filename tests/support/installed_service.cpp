// An installed installer service for the tests, laid out under a platform root.
#include "support/installed_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "platform/property_list.h"

namespace QvTest {

namespace {

// Replaces the four characters with entity references so the text can stand inside a double-quoted
// XML attribute; every other character, the single quote included, is copied unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void WriteList(const std::string& path, const InstalledServiceOptions& options) {
  Quoventa::Platform::PlistDictionary list;
  // Each entry is written only when it is set, so a test leaves a key out by resetting its option
  // to nullopt.
  if (options.version) list.SetString("Version", *options.version);
  if (options.location) list.SetString("Location", *options.location);
  if (options.cacheLocation) list.SetString("JORVCacheLocation", *options.cacheLocation);
  // The empty file makes the parent folders exist before Save writes the list over it.
  WriteFile(path, "");  // makes the folders
  std::string error;
  // Every form other than kBinary, kNone included, gives XML; BuildInstalledService calls this
  // only when the form is not kNone.
  const auto form = options.plist == PlistForm::kBinary ? Quoventa::Platform::PlistFormat::kBinary
                                                        : Quoventa::Platform::PlistFormat::kXml;
  if (!list.Save(path, form, &error)) ADD_FAILURE() << "could not write " << path << ": " << error;
}

}  // namespace

InstalledService BuildInstalledService(const ScopedPlatformRoot& root, const InstalledServiceOptions& options) {
  InstalledService service;
  service.applicationSupport = root.Host("/Library/Application Support");
  service.installLocation = service.applicationSupport + "/Quoventa/QvJORV/V1";
  service.metadataFolder = service.applicationSupport + "/Quoventa/JORV";
  service.plist = service.metadataFolder + "/jorv.plist";
  service.versionDocument = service.metadataFolder + "/jorvver.xml";
  // With an empty installerFolder the installer and its schema lie inside the standard install
  // location.
  service.installerFolder = options.installerFolder.empty() ? service.installLocation : options.installerFolder;
  service.installer = service.installerFolder + "/Installer";
  service.schema = service.installerFolder + "/SetupRes/manifest.xsd";
  service.runLock = root.Host("/tmp/QvJORVInstaller.run.lock");

  // The metadata folder is made even when neither a list nor a version document is written into
  // it.
  boost::filesystem::create_directories(service.metadataFolder);
  // Raw bytes win over the plist form: they are written even when the form is kNone, and no list
  // is built then.
  if (options.plistBytes) {
    WriteFile(service.plist, *options.plistBytes);
  } else if (options.plist != PlistForm::kNone) {
    WriteList(service.plist, options);
  }
  if (options.versionDocument) WriteFile(service.versionDocument, *options.versionDocument);
  if (options.installer) {
    if (options.installerFrom.empty()) {
      WriteFile(service.installer, "#!/bin/sh\nexit 0\n");
    } else {
      // A source that cannot be read fails the test but still leaves an empty Installer file, so
      // the rest of the layout is unchanged.
      const auto program = ReadFile(options.installerFrom);
      if (!program) ADD_FAILURE() << "could not read " << options.installerFrom;
      WriteFile(service.installer, program.value_or(""));
    }
    // Mode 0755 makes the written script or the copied program executable.
    chmod(service.installer.c_str(), 0755);
  }
  if (options.schema) {
    WriteFile(service.schema,
              "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>\n");
  }
  if (options.runLock) WriteFile(service.runLock, *options.runLock);
  return service;
}

std::string VersionDocument(const std::string& location, const std::string& version) {
  // Example: VersionDocument("/a&b", "2.5.1") gives <zrt location="/a&amp;b" version="2.5.1"/>
  // inside model and delivery.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model>\n  <delivery>\n    <zrt location=\"" +
         Escaped(location) + "\" version=\"" + Escaped(version) + "\"/>\n  </delivery>\n</model>\n";
}

}  // namespace QvTest
