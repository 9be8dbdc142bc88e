#pragma once
// Test support for the tests of links against a real PipeWire session: a node's ports as pw-cli
// lists them, and links made by hand between two of them as a user's tool makes them. Tests only.
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire::testing {

// A node's port of one direction ("in" or "out"), as pw-cli lists them; 0 when it has none.
inline std::uint32_t portOfNode(std::uint32_t node, const std::string& direction) {
  std::istringstream lines(run({"pw-cli", "ls", "Port"}).output);
  std::uint32_t port = 0;
  bool ofNode = false;
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("id "); at != std::string::npos && line.find("type PipeWire:Interface:Port") != std::string::npos) {
      port = static_cast<std::uint32_t>(std::stoul(line.substr(at + 3)));
      ofNode = false;
    } else if (line.find("node.id = \"" + std::to_string(node) + "\"") != std::string::npos) {
      ofNode = true;
    } else if (ofNode && line.find("port.direction = \"" + direction + "\"") != std::string::npos) {
      return port;
    }
  }
  return 0;
}

// The node a port belongs to ("" when the port is gone).
inline std::string nodeOfPort(std::uint32_t port) {
  const std::string info = run({"pw-cli", "info", std::to_string(port)}).output;
  const auto at = info.find("node.id = \"");
  return at == std::string::npos ? std::string() : info.substr(at + 11, info.find('"', at + 11) - at - 11);
}

// Links a node's port to another node's port through `connection`, as a user's tool does; the link
// goes with the proxy, and stays when it fails, as the session manager's does (pw-link removes it).
inline pw_proxy* linkByHand(PipeWireConnection& connection, std::uint32_t outputPort, std::uint32_t inputPort) {
  const std::string outputNode = nodeOfPort(outputPort), inputNode = nodeOfPort(inputPort);
  PipeWireConnection::Lock lock(connection);
  pw_properties* props =
      pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outputNode.c_str(), PW_KEY_LINK_INPUT_NODE, inputNode.c_str(), nullptr);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
  auto* link = static_cast<pw_proxy*>(
      pw_core_create_object(connection.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  return link;
}

}  // namespace orvella::pipewire::testing
