// Builds an installed installer service under a temporary platform root: its
// property list, version document, "Installer" executable, manifest schema
// and run-lock file, each present, absent or damaged as a test needs.
#pragma once

#include <optional>
#include <string>

#include "support/test_support.h"

namespace QvTest {

enum class PlistForm { kNone, kXml, kBinary };

struct InstalledServiceOptions {
  // "jorv.plist" in the metadata folder: its form (kNone: no list) and its
  // string entries (nullopt: the entry is left out).
  PlistForm plist = PlistForm::kXml;
  std::optional<std::string> version = std::string("2.5.1");    // "Version"
  std::optional<std::string> location;                          // "Location"
  std::optional<std::string> cacheLocation;                     // "JORVCacheLocation"
  // Raw bytes written as "jorv.plist" instead of a list (a damaged list).
  std::optional<std::string> plistBytes;

  // The whole text of "jorvver.xml" in the metadata folder (nullopt: none);
  // VersionDocument() builds the usual one.
  std::optional<std::string> versionDocument;

  // The "Installer" executable and "SetupRes/manifest.xsd" beside it, in
  // `installerFolder` (a host path; empty: the standard install location).
  bool installer = true;
  std::string installerFolder;
  // A file copied as "Installer" (for example a built test program); empty:
  // a small shell script that exits 0.
  std::string installerFrom;
  bool schema = true;

  // Contents of the run-lock file (nullopt: no lock file).
  std::optional<std::string> runLock;
};

// Host paths of what BuildInstalledService laid out (whether or not each
// entry was created).
struct InstalledService {
  std::string applicationSupport;  // .../Library/Application Support
  std::string installLocation;     // .../Quoventa/QvJORV/V1
  std::string metadataFolder;      // .../Quoventa/JORV
  std::string plist;               // metadata folder/jorv.plist
  std::string versionDocument;     // metadata folder/jorvver.xml
  std::string installerFolder;     // where "Installer" lies
  std::string installer;           // installer folder/Installer
  std::string schema;              // installer folder/SetupRes/manifest.xsd
  std::string runLock;             // .../tmp/QvJORVInstaller.run.lock
};

// Lays the service out under `root` as `options` say. Fails the current test
// when a file cannot be written.
InstalledService BuildInstalledService(const ScopedPlatformRoot& root, const InstalledServiceOptions& options = {});

// A version document whose "zrt" element carries `location` and `version` as
// attributes (XML-escaped).
std::string VersionDocument(const std::string& location, const std::string& version);

}  // namespace QvTest
