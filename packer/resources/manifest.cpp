/*
 * Writes the manifest as fixed XML pieces around two escaped values, and reads single values back
 * by plain text search, not with an XML parser. The readers share element_attribute, which finds
 * an element, then an attribute after it, and undoes the escaping. They expect attributes in
 * double quotes with one space before the name, as manifest() writes them.
 */
#include "packer/resources/manifest.h"

#include <algorithm>
#include <utility>

namespace quarne {

namespace {

// Windows Vista, 7, 8, 8.1 and 10/11, in that order.
constexpr std::string_view supported_os_ids[] = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};

// text with &, <, >, " and ' written as XML references.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of a reference just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The unescaped value of the first attribute name="..." in the first element
// named element (with its "<"), or an empty string when there is none.
std::string element_attribute(std::string_view text, std::string_view element, std::string_view attribute) {
  const std::size_t start_of_element = text.find(element);
  // The leading space keeps name=" from matching the end of a longer attribute name.
  std::string marker(" ");
  marker.append(attribute).append("=\"");
  // The search starts at the element and not behind it, because the space that ends the element's
  // name may be the one that begins the marker.
  const std::size_t at = start_of_element == std::string_view::npos ? start_of_element : text.find(marker, start_of_element);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + marker.size(), end = text.find('"', start);
  if (end == std::string_view::npos) return {};
  std::string name;
  const std::string_view escaped = text.substr(start, end - start);
  static constexpr std::pair<std::string_view, char> references[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // Decoded once from left to right: "&amp;lt;" becomes "&lt;" and not "<". An "&" that starts
  // none of these references is copied as it is.
  for (std::size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    for (const auto& [reference, c] : references)
      if (escaped.substr(i).starts_with(reference)) {
        name += c;
        i += reference.size();
        replaced = true;
        break;
      }
    if (!replaced) name += escaped[i++];
  }
  return name;
}

}  // namespace

// Finds the application's own identity because manifest() writes it ahead of the one in the
// dependency.
std::string manifest_assembly_name(std::string_view text) {
  return element_attribute(text, "<assemblyIdentity ", "name");
}

std::string manifest_execution_level(std::string_view text) {
  // Found by its local name: with or without a namespace prefix.
  return element_attribute(text, "requestedExecutionLevel ", "level");
}

bool manifest_names_private_assemblies(std::string_view text) {
  constexpr std::string_view element = "dependentAssembly";
  constexpr std::string_view system_prefix = "microsoft.windows.";
  for (std::size_t at = text.find(element); at != std::string_view::npos; at = text.find(element, at + 1)) {
    // Opening tags only: "<dependentAssembly" or "<prefix:dependentAssembly".
    const std::size_t tag = text.rfind('<', at);
    // A closing tag has to be passed over, or the search below would start behind its element and
    // pick up the identity of something later.
    if (tag == std::string_view::npos || text[tag + 1] == '/') continue;
    // Cutting the text at this element makes the first identity found the one that follows it.
    std::string name = element_attribute(text.substr(at), "assemblyIdentity ", "name");
    if (name.empty()) continue;
    // Lowered to match system_prefix, so "Microsoft.Windows.Common-Controls" counts as the
    // system's own in any case of letters.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    if (!name.starts_with(system_prefix)) return true;
  }
  return false;
}

std::string manifest(std::string_view assembly_name, std::string_view execution_level) {
  std::string m;
  m += R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">)";
  // Must stay the first assemblyIdentity in the text, since manifest_assembly_name takes the
  // first.
  m += R"(<assemblyIdentity type="win32" name=")" + xml_escape(assembly_name) + R"(" version="1.0.0.0"/>)";
  m += R"(<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>)";
  for (std::string_view id : supported_os_ids) m += R"(<supportedOS Id=")" + std::string(id) + R"("/>)";
  m += R"(</application></compatibility>)";
  m += R"(<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>)";
  // This only opts the program in; Windows also needs its long path policy switched on.
  m += R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)";
  m += R"(</windowsSettings></application>)";
  m += R"(<dependency><dependentAssembly><assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" )"
       R"(version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>)"
       R"(</dependentAssembly></dependency>)";
  m += R"(<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>)"
       R"(<requestedExecutionLevel level=")" + xml_escape(execution_level) + R"(" uiAccess="false"/>)"
       R"(</requestedPrivileges></security></trustInfo>)";
  m += R"(</assembly>)";
  return m;
}

}  // namespace quarne
