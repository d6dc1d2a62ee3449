// A scripted writer handler on a volume's filter port: it connects as the port's client, takes each
// command packet, answers it as the protocol says from an in-memory model of the writer volume
// (session, files by path, file handles, the local read cache, the volume's sizes), and records every
// packet byte for byte. A test's script may replace an answer, drop it, or hold it back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drulport_protocol.h"
#include "win32/fltuser.h"

namespace scripted {

namespace dp = jov::drulport;

// The create dispositions of CREATE_FILE and the attribute the model reports.
constexpr uint32_t kSupersede = 0, kOpen = 1, kCreate = 2, kOverwrite = 4, kOverwriteIf = 5;
constexpr uint32_t kAttributeArchive = 0x20;

struct Packet {
  dp::DRUL_PORT_COMMAND_HEADER header;
  std::vector<uint8_t> bytes;  // the whole packet: header and DataSize bytes (a recorded packet)
  std::span<const uint8_t> view;  // the same bytes in the receive buffer, while the script runs
  std::span<const uint8_t> Whole() const { return bytes.empty() ? view : std::span<const uint8_t>(bytes); }
  std::span<const uint8_t> Data() const { return Whole().subspan(dp::kHeaderSize); }
  dp::Code Code() const { return static_cast<dp::Code>(header.Command); }
};

// What the script does with a packet: answer as the model would, answer with these bytes instead,
// drop the packet (no reply ever), or hold the reply back until the next packet arrives.
struct Action {
  enum Kind { Model, Replace, Drop, Hold } kind = Model;
  std::vector<uint8_t> reply;
};

class WriterModel {
 public:
  static constexpr uint32_t kSession = 0x5E55;
  std::atomic<uint64_t> capacity{1'000'000'000'000ULL}, freeSpace{600'000'000'000ULL};
  std::atomic<bool> cacheEnabled{true};

  std::vector<uint8_t> Answer(const Packet& p) {
    std::lock_guard lock(mutex_);
    const auto& h = p.header;
    const auto data = p.Data();
    switch (p.Code()) {
      case dp::Code::CREATE_SESSION: {
        if (open_) return dp::BuildReply(dp::kStatusLogonSessionExists, dp::kNoHandle, 0);
        open_ = true;
        return dp::BuildReply(0, kSession, 0, dp::RecordBytes(dp::DRUL_PORT_CREATE_SESSION_REPLY{0, 0}));
      }
      case dp::Code::CLOSE_SESSION:
        if (!open_ || h.SessionHandle != kSession) return dp::BuildReply(dp::kStatusNoSuchLogonSession, h.SessionHandle, 0);
        open_ = false;
        return dp::BuildReply(0, h.SessionHandle, 0);
      default:
        break;
    }
    if (!open_ || h.SessionHandle != kSession) return dp::BuildReply(dp::kStatusNoSuchLogonSession, h.SessionHandle, 0);
    switch (p.Code()) {
      case dp::Code::CREATE_FILE: {
        dp::DRUL_PORT_CREATE_FILE_DATA create;
        std::u16string path;
        if (!dp::DRUL_PORT_CREATE_FILE_DATA::Read(data, create) ||
            !dp::GetText(data, create.kPath, create.PathBytes, path)) {
          return dp::BuildReply(dp::kStatusInvalidParameter, 0, 0);
        }
        const bool exists = files_.count(path) != 0;
        if (create.CreateDisposition == kCreate && exists) {
          return dp::BuildReply(static_cast<int32_t>(STATUS_OBJECT_NAME_COLLISION), h.SessionHandle, dp::kNoHandle);
        }
        if ((create.CreateDisposition == kOpen || create.CreateDisposition == kOverwrite) && !exists) {
          return dp::BuildReply(static_cast<int32_t>(STATUS_OBJECT_NAME_NOT_FOUND), h.SessionHandle, dp::kNoHandle);
        }
        auto& bytes = files_[path];
        if (create.CreateDisposition == kSupersede || create.CreateDisposition == kOverwrite ||
            create.CreateDisposition == kOverwriteIf) {
          bytes.clear();
        }
        const uint32_t handle = nextHandle_++;
        handles_[handle] = path;
        return dp::BuildReply(0, h.SessionHandle, handle);
      }
      case dp::Code::CLOSE_FILE:
        if (!handles_.erase(h.FileHandle)) return dp::BuildReply(static_cast<int32_t>(STATUS_HANDLES_CLOSED), h.SessionHandle, h.FileHandle);
        return dp::BuildReply(0, h.SessionHandle, h.FileHandle);
      case dp::Code::READ_FILE: {
        dp::DRUL_PORT_READ_FILE_DATA read;
        auto* file = FileOf(h.FileHandle);
        if (!file || !dp::DRUL_PORT_READ_FILE_DATA::Read(data, read)) return dp::BuildReply(dp::kStatusInvalidHandle, 0, 0);
        if (read.Length == 0) return dp::BuildReply(0, h.SessionHandle, h.FileHandle);
        if (read.Offset >= file->size()) return dp::BuildReply(dp::kStatusEndOfFile, h.SessionHandle, h.FileHandle);
        const size_t n = std::min<uint64_t>(read.Length, file->size() - read.Offset);
        return dp::BuildReply(0, h.SessionHandle, h.FileHandle, std::span<const uint8_t>(file->data() + read.Offset, n));
      }
      case dp::Code::WRITE_FILE: {
        dp::DRUL_PORT_WRITE_FILE_DATA write;
        auto* file = FileOf(h.FileHandle);
        if (!file || !dp::DRUL_PORT_WRITE_FILE_DATA::Read(data, write) ||
            data.size() != write.kData + static_cast<uint64_t>(write.Length)) {
          return dp::BuildReply(dp::kStatusInvalidParameter, 0, 0);
        }
        if (file->size() < write.Offset + write.Length) file->resize(write.Offset + write.Length);
        std::copy_n(data.data() + write.kData, write.Length, file->data() + write.Offset);
        std::vector<uint8_t> count(4);
        dp::PutU32(count, 0, write.Length);
        return dp::BuildReply(0, h.SessionHandle, h.FileHandle, count);
      }
      case dp::Code::SET_END_OF_FILE: {
        dp::DRUL_PORT_SET_END_OF_FILE_DATA eof;
        auto* file = FileOf(h.FileHandle);
        if (!file || !dp::DRUL_PORT_SET_END_OF_FILE_DATA::Read(data, eof)) return dp::BuildReply(dp::kStatusInvalidHandle, 0, 0);
        file->resize(eof.EndOfFile);
        return dp::BuildReply(0, h.SessionHandle, h.FileHandle);
      }
      case dp::Code::DELETE_FILE_WITH_HANDLE: {
        auto it = handles_.find(h.FileHandle);
        if (it == handles_.end()) return dp::BuildReply(static_cast<int32_t>(STATUS_NOT_FOUND), h.SessionHandle, h.FileHandle);
        files_.erase(it->second);
        return dp::BuildReply(0, h.SessionHandle, h.FileHandle);
      }
      case dp::Code::SET_FILE_INFORMATION_WITH_HANDLE:
        return dp::BuildReply(FileOf(h.FileHandle) ? 0 : dp::kStatusInvalidHandle, h.SessionHandle, h.FileHandle);
      case dp::Code::GET_FILE_INFORMATION_WITH_HANDLE: {
        auto it = handles_.find(h.FileHandle);
        if (it == handles_.end()) return dp::BuildReply(dp::kStatusInvalidHandle, h.SessionHandle, 0);
        dp::DRUL_PORT_FILE_INFORMATION_REPLY info;
        info.FileAttributes = kAttributeArchive;
        info.FileSize = files_[it->second].size();
        info.FileIndex = IdOf(it->second);
        info.NameBytes = static_cast<uint32_t>(it->second.size() * 2);
        std::vector<uint8_t> reply = dp::RecordBytes(info);
        for (char16_t ch : it->second) {
          reply.push_back(static_cast<uint8_t>(ch));
          reply.push_back(static_cast<uint8_t>(ch >> 8));
        }
        return dp::BuildReply(0, h.SessionHandle, 0, reply);
      }
      case dp::Code::READ_CACHE: {
        dp::DRUL_PORT_CACHE_DATA read;
        if (!dp::DRUL_PORT_CACHE_DATA::Read(data, read)) return dp::BuildReply(dp::kStatusInvalidParameter, 0, 0);
        if (!cacheEnabled) return dp::BuildReply(dp::kStatusAccessDenied, h.SessionHandle, 0);
        auto it = cache_.find(read.FileId);
        if (it == cache_.end()) return dp::BuildReply(dp::kStatusNoSuchFile, h.SessionHandle, 0);
        const auto& bytes = it->second;
        const size_t n = read.Offset >= bytes.size() ? 0 : std::min<uint64_t>(read.Length, bytes.size() - read.Offset);
        return dp::BuildReply(n < read.Length ? dp::kStatusEndOfFile : 0, h.SessionHandle, 0,
                              std::span<const uint8_t>(bytes.data() + (n ? read.Offset : 0), n));
      }
      case dp::Code::WRITE_CACHE: {
        dp::DRUL_PORT_CACHE_DATA write;
        if (!dp::DRUL_PORT_CACHE_DATA::Read(data, write)) return dp::BuildReply(dp::kStatusInvalidParameter, 0, 0);
        std::vector<uint8_t> count(4);
        if (cacheEnabled) {
          cache_[write.FileId].assign(data.begin() + write.kData, data.begin() + write.kData + write.Length);
          dp::PutU32(count, 0, write.Length);
        }
        return dp::BuildReply(0, h.SessionHandle, 0, count);
      }
      case dp::Code::DELETE_CACHE: {
        dp::DRUL_PORT_DELETE_CACHE_DATA del;
        dp::DRUL_PORT_DELETE_CACHE_DATA::Read(data, del);
        if (del.FileId == dp::kAllCacheFiles) {
          cache_.clear();
        } else {
          cache_.erase(del.FileId);
        }
        return dp::BuildReply(0, h.SessionHandle, 0);
      }
      case dp::Code::FLUSH_VOLUME_BUFFERS:
        return dp::BuildReply(0, h.SessionHandle, 0);
      case dp::Code::GET_VOLUME_SIZE_INFORMATION:
        return dp::BuildReply(0, h.SessionHandle, 0, dp::RecordBytes(dp::DRUL_PORT_VOLUME_SIZE_REPLY{capacity.load(), freeSpace.load()}));
      default:
        return dp::BuildReply(dp::kStatusInvalidParameter, 0, 0);
    }
  }

  std::vector<uint8_t> File(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    return it == files_.end() ? std::vector<uint8_t>{} : it->second;
  }
  // A file the writer volume holds already (one the file system shows too).
  void Put(const std::u16string& path, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // The file index the writer volume reports for a path (the file system's unique ID of that file).
  void SetId(const std::u16string& path, uint64_t id) {
    std::lock_guard lock(mutex_);
    ids_[path] = id;
  }
  // Replaces a cache entry, as one filled before the file last changed.
  void SetCache(uint64_t id, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    cache_[id] = std::move(bytes);
  }
  bool HasFile(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    return files_.count(path) != 0;
  }
  size_t CacheEntries() {
    std::lock_guard lock(mutex_);
    return cache_.size();
  }
  size_t OpenHandles() {
    std::lock_guard lock(mutex_);
    return handles_.size();
  }
  bool SessionOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::vector<uint8_t>* FileOf(uint32_t handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &files_[it->second];
  }
  uint64_t IdOf(const std::u16string& path) {
    auto [it, added] = ids_.emplace(path, 0x7000 + ids_.size());
    return it->second;
  }

  std::mutex mutex_;
  bool open_ = false;
  uint32_t nextHandle_ = 0x100;
  std::map<std::u16string, std::vector<uint8_t>> files_;
  std::map<uint32_t, std::u16string> handles_;
  std::map<std::u16string, uint64_t> ids_;
  std::map<uint64_t, std::vector<uint8_t>> cache_;
};

// The client: one thread takes the port's messages and answers them until the port ends.
class Client {
 public:
  using Script = std::function<Action(const Packet&)>;

  // Connects (the caller's filter transport decides who connects); false when refused.
  bool Connect(const std::u16string& portName) {
    return FilterConnectCommunicationPort(portName.c_str(), 0, nullptr, 0, nullptr, &port_) == S_OK;
  }
  void Start() {
    thread_ = std::thread([this] { Serve(); });
  }
  // Ends the connection (as the writer handler's exit does) and waits for the thread.
  void Stop() {
    if (port_ != INVALID_HANDLE_VALUE) {
      CloseHandle(port_);
      port_ = INVALID_HANDLE_VALUE;
    }
    if (thread_.joinable()) thread_.join();
  }
  ~Client() { Stop(); }

  void SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<Packet> Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::vector<Packet> PacketsOf(dp::Code code) {
    std::vector<Packet> out;
    for (Packet& p : Packets()) {
      if (p.Code() == code) out.push_back(std::move(p));
    }
    return out;
  }
  void ClearPackets() {
    std::lock_guard lock(mutex_);
    packets_.clear();
  }
  // Results of FilterReplyMessage for held replies sent late.
  std::vector<HRESULT> LateReplyResults() {
    std::lock_guard lock(mutex_);
    return lateResults_;
  }
  // Sends a held reply now.
  void ReleaseHeld() {
    std::optional<std::pair<ULONGLONG, std::vector<uint8_t>>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    if (held) {
      HRESULT hr = Reply(held->first, held->second);
      std::lock_guard lock(mutex_);
      lateResults_.push_back(hr);
    }
  }

  WriterModel model;
  // Packets are kept for the test to look at; a benchmark turns this off.
  std::atomic<bool> record{true};

 private:
  HRESULT Reply(ULONGLONG id, const std::vector<uint8_t>& reply) {
    std::vector<uint8_t> buffer(sizeof(FILTER_REPLY_HEADER) + reply.size());
    FILTER_REPLY_HEADER header{0, id};
    std::memcpy(buffer.data(), &header, sizeof(header));
    std::copy(reply.begin(), reply.end(), buffer.begin() + sizeof(header));
    return FilterReplyMessage(port_, reinterpret_cast<PFILTER_REPLY_HEADER>(buffer.data()),
                              static_cast<DWORD>(buffer.size()));
  }

  void Serve() {
    std::vector<uint8_t> buffer(sizeof(FILTER_MESSAGE_HEADER) + dp::kMaxCommandPacketSize);
    for (;;) {
      auto* message = reinterpret_cast<PFILTER_MESSAGE_HEADER>(buffer.data());
      if (FilterGetMessage(port_, message, static_cast<DWORD>(buffer.size()), nullptr) != S_OK) return;
      const ULONGLONG id = message->MessageId;
      const std::span<const uint8_t> bytes(buffer.data() + sizeof(FILTER_MESSAGE_HEADER), dp::kMaxCommandPacketSize);
      Packet packet;
      dp::ReceivedPacket<dp::DRUL_PORT_COMMAND_HEADER> parsed;
      if (dp::ParseCommand(bytes, parsed) != dp::ParseResult::Ok) {
        ADD_FAILURE() << "malformed command packet";
        continue;
      }
      packet.header = parsed.header;
      packet.view = bytes.first(dp::kHeaderSize + parsed.header.DataSize);
      ReleaseHeld();
      Script script;
      {
        std::lock_guard lock(mutex_);
        if (record) {
          packets_.push_back(packet);
          packets_.back().bytes.assign(packet.view.begin(), packet.view.end());
          packets_.back().view = {};
        }
        script = script_;
      }
      Action action = script ? script(packet) : Action{};
      switch (action.kind) {
        case Action::Model:
          Reply(id, model.Answer(packet));
          break;
        case Action::Replace:
          Reply(id, action.reply);
          break;
        case Action::Drop:
          break;
        case Action::Hold: {
          std::lock_guard lock(mutex_);
          held_.emplace(id, model.Answer(packet));
          break;
        }
      }
    }
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
  std::mutex mutex_;
  Script script_;
  std::vector<Packet> packets_;
  std::optional<std::pair<ULONGLONG, std::vector<uint8_t>>> held_;
  std::vector<HRESULT> lateResults_;
};

}  // namespace scripted
