// A client of baresip's control port on 127.0.0.1: commands out, each
// with its own token; responses matched to their command by that token
// (events may come before the response of the command that caused them);
// events handed on as they come.
//
// What arrives is taken from the loop, outside any window message: a
// notification the gateway sends to kt6100 waits for its answer, and the
// next event must not be handled inside that wait.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/ctrl_protocol.h"
#include "os/tcp.h"
#include "os/timers.h"

namespace gateway {

struct CtrlResponse {
  bool ok = false;
  std::string data;
  bool lost = false;  // no response: the connection went first
};

struct CtrlCommand {
  std::string command;
  std::string params;
  std::function<void(const CtrlResponse&)> done;  // may be empty
};

// An event as ctrl_tcp tells it; the fields that are not strings, or are
// missing, are empty.
struct CtrlEvent {
  std::string type;        // CALL_INCOMING, REGISTER_OK, MWI_NOTIFY, ...
  std::string klass;       // call, register, mwi, application, other, ...
  std::string id;          // a call's SIP Call-ID
  std::string direction;   // incoming, outgoing
  std::string peerUri;
  std::string peerName;
  std::string accountAor;
  std::string param;
};

class CtrlClient {
 public:
  // A command that waits this long for its response means baresip no
  // longer works: the connection is given up.
  static constexpr uint32_t kResponseTimeoutMs = 5000;

  explicit CtrlClient(uint16_t port) : port_(port) {}
  ~CtrlClient();
  CtrlClient(const CtrlClient&) = delete;
  CtrlClient& operator=(const CtrlClient&) = delete;

  // Starts connecting (a connection already open or on its way stays).
  void Connect();
  // Ends the connection without telling onDown; pending commands are
  // answered as lost.
  void Disconnect();
  bool up() const { return up_; }
  uint16_t port() const { return port_; }
  // The port of the next connection (baresip's changes at each start).
  void SetPort(uint16_t port) { port_ = port; }

  // Sends the commands in one piece, so that baresip runs them one after
  // the other with nothing in between. False (and nothing sent, no
  // answers) while the connection is not up.
  bool Send(std::vector<CtrlCommand> commands);
  // Asks baresip for something small, to learn whether it still answers
  // (a silent one is given up after kResponseTimeoutMs). Its token is of
  // its own kind, "ping<n>", so that the commands' tokens do not depend
  // on when it was sent.
  void Ping();
  // Sends the connection's own set-up (the account), with tokens of their
  // own kind, "setup<n>", so that the phone's tokens do not depend on it.
  bool SendSetUp(std::vector<CtrlCommand> commands) { return Write(std::move(commands), "setup", nextSetUp_); }

  std::function<void()> onUp;
  // The connection could not be made, or was lost (closed, broken
  // stream, a command without response); pending commands were answered
  // as lost first.
  std::function<void()> onDown;
  std::function<void(const CtrlEvent& event)> onEvent;
  // Every message in and out as JSON text, for the log.
  std::function<void(bool sent, const std::string& json)> onTraffic;

 private:
  struct Pending {
    std::function<void(const CtrlResponse&)> done;
    uint32_t sentTick = 0;
  };
  // What the connection told, in order, for the loop to take.
  struct Item {
    enum Kind : uint8_t { kUp, kMessage, kDown } kind;
    std::string message;
  };
  void Post(Item item);
  bool Write(std::vector<CtrlCommand> commands, const std::string& tokenHead, uint64_t& next);
  void Data(std::span<const uint8_t> bytes);
  void Drain();
  void Handle(const std::string& message);
  void Lost();
  void FailPending();
  void Check();

  uint16_t port_;
  std::unique_ptr<os::TcpConnection> connection_;
  bool up_ = false;
  NetstringReader reader_;
  std::deque<Item> inbox_;
  os::TimerId drainTimer_ = 0;
  os::TimerId checkTimer_ = 0;
  std::map<std::string, Pending> pending_;
  uint64_t nextToken_ = 1;
  uint64_t nextPing_ = 1;
  uint64_t nextSetUp_ = 1;
  // Set while the client lives: work posted for later checks it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gateway
