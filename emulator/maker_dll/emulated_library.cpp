#include "emulator/maker_dll/emulated_library.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/emulated_usb_bus.h"
#include "emulator/printer_report.h"
#include "emulator/replayed_printer.h"
#include "emulator/usb_testbed/bench_hands.h"
#include "emulator/usb_recording.h"
#include "emulator/usb_replay.h"
#include "emulator/usb_testbed/transport_clock.h"
#include "platform/windows/windows_api.h"

namespace qjemu {
namespace {

// Room for the replies in a read pipe: far more than one report.
constexpr DWORD kReplyBufferBytes = 64 * 1024;

// How long a cancelled write may take to leave its pipe before the pipe is
// disconnected instead.
constexpr ULONGLONG kCancelBoundMs = 1000;

// One pipe handed out: the server end of a named pipe whose client end the
// program holds.
struct ServedPipe {
  ServedPipe() = default;
  ServedPipe(const ServedPipe&) = delete;
  ServedPipe& operator=(const ServedPipe&) = delete;
  ~ServedPipe() {
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    if (opener != nullptr) CloseHandle(opener);
  }

  HANDLE server = INVALID_HANDLE_VALUE;
  // The thread that opened the pipe, which is the one that transfers over it
  // (the tool opens and uses each port on one thread).
  HANDLE opener = nullptr;
  PrinterModel* printer = nullptr;
  std::uint32_t generation = 0;
  bool writes = false;
  // Counts as open on the bus while it is served.
  std::unique_ptr<qj::PipeHandle> busPipe;
};

}  // namespace

struct EmulatedLibrary::Impl {
  // Time a printer spends inside a transfer (a slow link, a stall) is owed
  // rather than slept in the printer; the pipe's thread holds the program's
  // write that long instead.
  TransportClock clock;
  // A scenario's replay: the recording that the replayed printers serve.
  std::unique_ptr<ReplayUsbLibrary> replay;
  std::string replayFile;
  EmulatedUsbBus bus{clock};
  std::vector<PrinterModel*> printers;  // in scenario order
  std::vector<bool> stateFiles;         // whether each printer has one
  // Plug the printers in and pull them out at the scenario's times (join,
  // leave-after, rejoin-after), counted from the library's first call.
  // Stopped before the bus goes.
  BenchHands hands;

  std::mutex lock;  // the bus, the list of pipes and the threads
  std::list<std::shared_ptr<ServedPipe>> pipes;
  std::vector<std::thread> threads;  // one per write pipe ever opened
  std::mutex delivery;  // one reply is moved to a read pipe at a time
  std::mutex transfer;  // one write reaches a printer at a time, with its owed time
  std::atomic<unsigned> nextPipe{0};

  // Moves a reply that waits in the printer to the newest read pipe of its
  // generation; without such a pipe the reply waits on in the printer.
  void DeliverReply(PrinterModel* printer, std::uint32_t generation) {
    std::lock_guard<std::mutex> moving(delivery);
    std::shared_ptr<ServedPipe> reader;
    {
      std::lock_guard<std::mutex> hold(lock);
      for (const auto& pipe : pipes) {
        if (!pipe->writes && pipe->printer == printer && pipe->generation == generation) reader = pipe;
      }
    }
    if (reader == nullptr || !printer->ReplyPending()) return;
    std::vector<std::uint8_t> reply(kReplyBufferBytes);
    const IoResult taken = printer->Read(generation, reply.data(), kReplyBufferBytes);
    if (taken.status != IoStatus::kOk) return;
    DWORD written = 0;
    WriteFile(reader->server, reply.data(), taken.moved, &written, nullptr);
  }

  // The printer has left the bus: every pipe of that generation stops
  // working.
  void DisconnectGeneration(PrinterModel* printer, std::uint32_t generation) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& pipe : pipes) {
      if (pipe->printer == printer && pipe->generation == generation) DisconnectNamedPipe(pipe->server);
    }
  }

  // Drops the read pipes whose program end is gone. Called with lock held.
  void SweepClosedReadPipes() {
    pipes.remove_if([](const std::shared_ptr<ServedPipe>& pipe) {
      DWORD available = 0;
      if (pipe->writes || PeekNamedPipe(pipe->server, nullptr, 0, nullptr, &available, nullptr)) return false;
      pipe->busPipe.reset();  // the bus counts its open pipes under the lock
      return true;
    });
  }

  // Whether the program's write of bytes still waits in the pipe.
  static bool StillWaiting(const ServedPipe& pipe, const std::vector<std::uint8_t>& bytes, DWORD count) {
    std::vector<std::uint8_t> now(std::max<DWORD>(count, 1));
    DWORD available = 0;
    DWORD seen = 0;
    return PeekNamedPipe(pipe.server, now.data(), count, &seen, &available, nullptr) && available == count &&
           seen == count && std::equal(now.begin(), now.begin() + count, bytes.begin());
  }

  // The printer takes ms over the write: the program's write waits that
  // long, unless the program gives up on it first (its own bound cancels
  // it). False when it gave up.
  static bool HoldWrite(const ServedPipe& pipe, const std::vector<std::uint8_t>& bytes, DWORD count,
                        std::uint64_t ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    while (GetTickCount64() < until) {
      if (!StillWaiting(pipe, bytes, count)) return false;
      Sleep(1);
    }
    return StillWaiting(pipe, bytes, count);
  }

  // Makes the program's write of bytes that waits in the pipe fail, as a
  // transfer that the printer did not take whole fails; the pipe goes on
  // working. The write is cancelled on the thread that waits in it, and then
  // leaves the pipe. Whether it has left is judged by the write's own bytes,
  // not by an empty pipe: once its WriteFile has failed, the program may at
  // once write its next command. A cancel that finds no transfer on the
  // thread (it has not yet come to wait in the write) is tried again; one
  // that succeeded is not repeated, as a second could only reach the
  // program's next transfer. Should the write still wait after a short
  // bound, the pipe is disconnected instead: a write must never succeed that
  // the printer did not take (the same bytes written again at once by the
  // program would be taken for the cancelled write and fail the same way).
  static bool FailWaitingWrite(const ServedPipe& pipe, const std::vector<std::uint8_t>& bytes, DWORD count) {
    const ULONGLONG until = GetTickCount64() + kCancelBoundMs;
    bool cancelled = false;
    for (;;) {
      if (!StillWaiting(pipe, bytes, count)) return true;
      if (GetTickCount64() >= until) break;
      if (!cancelled) {
        cancelled = CancelSynchronousIo(pipe.opener) != FALSE;
        if (cancelled) continue;  // the write has most likely left at once
      }
      Sleep(1);
    }
    DisconnectNamedPipe(pipe.server);
    return false;
  }

  // The thread of a write pipe: each write of the program is looked at
  // without taking it, handed to the printer, held as long as the printer
  // takes, and only then taken, so that the program's WriteFile returns with
  // the printer's answer. The printer is given no bound of its own: a write
  // that it never completes (a stall) waits until the program gives up.
  void ServeWrites(const std::shared_ptr<ServedPipe>& pipe) {
    std::vector<std::uint8_t> bytes;
    for (;;) {
      std::uint8_t probe = 0;
      DWORD n = 0;
      // A read of no bytes waits for the next write and leaves it in place.
      if (ReadFile(pipe->server, &probe, 0, &n, nullptr)) continue;  // a write of no bytes
      if (GetLastError() != ERROR_MORE_DATA) break;                  // the program closed it
      DWORD available = 0;
      if (!PeekNamedPipe(pipe->server, nullptr, 0, nullptr, &available, nullptr)) break;
      bytes.resize(std::max<DWORD>(available, 1));
      DWORD seen = 0;
      if (!PeekNamedPipe(pipe->server, bytes.data(), available, &seen, nullptr, nullptr)) break;

      std::unique_lock<std::mutex> transferring(transfer);
      const IoResult result =
          pipe->printer->Write(pipe->generation, bytes.data(), seen, std::numeric_limits<std::uint32_t>::max());
      const std::uint64_t owed = clock.TakeOwed();
      transferring.unlock();
      if (!HoldWrite(*pipe, bytes, seen, owed)) continue;  // the program gave up on it
      if (result.status == IoStatus::kNoDevice) {
        DisconnectGeneration(pipe->printer, pipe->generation);  // the program's write fails with the rest
        break;
      }
      if (result.status != IoStatus::kOk || result.moved != seen) {
        if (!FailWaitingWrite(*pipe, bytes, seen)) break;
        continue;
      }
      DeliverReply(pipe->printer, pipe->generation);
      DWORD taken = 0;
      if (!ReadFile(pipe->server, bytes.data(), seen, &taken, nullptr)) break;
      if (!pipe->printer->Present() || pipe->printer->Generation() != pipe->generation) {
        DisconnectGeneration(pipe->printer, pipe->generation);
        break;
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    pipe->busPipe.reset();
    pipes.remove(pipe);
    SweepClosedReadPipes();
  }
};

EmulatedLibrary::EmulatedLibrary(const Scenario& scenario) : impl_(std::make_unique<Impl>()) {
  if (!scenario.replay.empty()) ServeRecording(scenario.replay);
  for (const DeviceSpec& device : scenario.devices) {
    if (!device.printer) {
      OtherDevice other;
      other.vendorId = device.other.vendorId;
      other.productId = device.other.productId;
      other.serial = device.other.serial;
      impl_->bus.AddOtherDevice(other);
      continue;
    }
    PrinterModel& printer = impl_->bus.AddPrinter(device.config);
    if (printer.stateFileStatus() == StateFileStatus::kRejected) {
      std::fprintf(stderr, "QJUsbPuIf.dll (emulated): %s is no state of this printer; it starts new\n",
                   device.config.stateFile.c_str());
    }
    impl_->printers.push_back(&printer);
    impl_->stateFiles.push_back(!device.config.stateFile.empty());
    impl_->hands.Watch(printer, device.joinMs, device.leaveAfterMs, device.rejoinAfterMs);
  }
  impl_->hands.Start();
}

// The DLL's library lives until the process ends. One destroyed before (in
// the tests) first ends the threads of its write pipes, which wait for the
// program's next write: a disconnected pipe ends that wait.
EmulatedLibrary::~EmulatedLibrary() {
  impl_->hands.Stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    for (const auto& pipe : impl_->pipes) DisconnectNamedPipe(pipe->server);
    threads.swap(impl_->threads);
  }
  for (std::thread& thread : threads) thread.join();
}

int EmulatedLibrary::DeviceNum() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->bus.UsbGetDeviceNum();
}

int EmulatedLibrary::DeviceInfo(int index, char* identification, char* deviceName) {
  if (identification == nullptr || deviceName == nullptr) return 0;
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->bus.UsbGetDeviceInfo(index, qj::UsbInfoBuffer(identification, qj::kUsbInfoBufferSize),
                                     qj::UsbInfoBuffer(deviceName, qj::kUsbInfoBufferSize));
}

void* EmulatedLibrary::OpenBulk3(const char* pipeName, const char* deviceName) {
  auto pipe = std::make_shared<ServedPipe>();
  HANDLE client = INVALID_HANDLE_VALUE;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->SweepClosedReadPipes();
    pipe->busPipe = impl_->bus.UsbOpenBulk3(pipeName, deviceName);
    if (pipe->busPipe == nullptr) return INVALID_HANDLE_VALUE;
    pipe->printer = impl_->bus.Find(deviceName);
    pipe->generation = pipe->printer->Generation();
    pipe->writes = std::strcmp(pipeName, qj::kWritePipeName) == 0;

    const std::string name = "\\\\.\\pipe\\qj417-emu-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(impl_->nextPipe++);
    // The write pipe has no buffer, so a write waits for the printer. The
    // read pipe is read by the server only to see whether the program still
    // holds it; the program may only read it.
    pipe->server = CreateNamedPipeA(name.c_str(), pipe->writes ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                    pipe->writes ? 0 : kReplyBufferBytes, 0, 0, nullptr);
    if (pipe->server == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &pipe->opener, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return INVALID_HANDLE_VALUE;
    }
    client = CreateFileA(name.c_str(), pipe->writes ? GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    if (client == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    impl_->pipes.push_back(pipe);
  }
  if (pipe->writes) {
    // The thread ends when the program closes the pipe; at the program's end
    // the system stops it.
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->threads.emplace_back([impl = impl_.get(), pipe] { impl->ServeWrites(pipe); });
  } else {
    impl_->DeliverReply(pipe->printer, pipe->generation);  // a reply that waited for a read pipe
  }
  return client;
}

// The devices of the recording, each printer a replayed one whose replies
// are handed to the read pipe as the recording has them.
void EmulatedLibrary::ServeRecording(const std::string& file) {
  UsbRecording recording;
  std::string error;
  if (!ReadUsbRecordingFile(file, recording, error)) {
    std::fprintf(stderr, "QJUsbPuIf.dll (emulated): %s; no device is served\n", error.c_str());
    return;
  }
  if (const std::string note = RecordingEndNote(recording); !note.empty()) {
    std::fprintf(stderr, "QJUsbPuIf.dll (emulated): %s: %s; the replay serves it up to there\n", file.c_str(),
                 note.c_str());
  }
  const auto devices = RecordedDevices(recording);
  const auto identifications = RecordedIdentifications(recording);
  impl_->replay = std::make_unique<ReplayUsbLibrary>(std::move(recording), impl_->clock);
  impl_->replayFile = file;
  const PrinterConfig printerIds;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const RecordedDevice& device = devices[i];
    if (device.vendorId != printerIds.vendorId || device.productId != printerIds.productId) {
      OtherDevice other;
      other.vendorId = device.vendorId;
      other.productId = device.productId;
      other.serial = device.serial;
      other.identification = identifications[i];
      impl_->bus.AddOtherDevice(other);
      continue;
    }
    PrinterConfig config;
    config.serial = device.serial;
    config.identification = identifications[i];
    impl_->printers.push_back(&impl_->bus.AddPrinter(std::make_shared<ReplayedPrinter>(
        impl_->clock, *impl_->replay, device.device, std::move(config), true)));
    impl_->stateFiles.push_back(false);
  }
}

std::string EmulatedLibrary::FinishReport() {
  std::string report;
  if (impl_->replay) {
    const std::string differed = impl_->replay->Outcome();
    if (!differed.empty()) {
      std::fprintf(stderr, "QJUsbPuIf.dll (emulated): %s: %s", impl_->replayFile.c_str(), differed.c_str());
      std::fflush(stderr);
    }
    report += "replay=" + std::string(differed.empty() ? "followed" : "stopped") + "\n";
  }
  for (std::size_t i = 0; i < impl_->printers.size(); ++i) {
    PrinterModel& printer = *impl_->printers[i];
    std::optional<bool> saved;
    if (impl_->stateFiles[i]) saved = printer.SaveState();
    report += FormatPrinterReport("printer" + std::to_string(i + 1), printer, saved);
  }
  return report;
}

bool LoadLibraryScenario(const char* file, Scenario& scenario, std::string& error) {
  scenario = Scenario{};
  if (file == nullptr || *file == '\0') {
    scenario.devices.push_back(DefaultPrinter());
  } else if (!LoadScenarioFile(file, scenario, error)) {
    return false;
  }
  if (!scenario.replay.empty() && !scenario.devices.empty()) {
    error = "a replay serves the devices of its recording: the scenario may name no device";
    return false;
  }
  NameUnnamedPrinters(scenario);
  return true;
}

}  // namespace qjemu
