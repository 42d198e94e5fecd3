/*
 * Runs the firmware in one of two ways behind the same calls: the host build's entry function on a
 * FirmwareRunner, or an ELF image on an emulated core. A successful start() leaves exactly one of
 * runner_ and core_ set, and the later calls choose their source by which one it is. start() must
 * therefore succeed before run_until(), which uses core_ unchecked when there is no runner. The
 * command line's choice comes in through take_elf_options().
 */
#include "firmware_run.h"

#include "emulated_core.h"
#include "host_binding.h"
#include "uart.h"

namespace vboards {

// Takes out the options it knows and leaves the others in `rest`, in their order, for the caller
// to parse. On an error `rest` is untouched, but `options` may already be partly filled.
bool take_elf_options(std::vector<std::string>& rest, ElfOptions& options, std::string& error) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--elf") {
      // An empty path is refused because the checks below read it as no image given.
      if (i + 1 >= rest.size() || rest[i + 1].empty()) {
        error = "--elf needs the path of an image (e.g. build/same70/bin/pelorin.elf)";
        return false;
      }
      // Stepping `i` over the path keeps it out of `kept`. If --elf is given twice, the last one
      // holds.
      options.path = rest[++i];
    } else if (rest[i] == "--profile") {
      options.profile = true;
    } else if (rest[i] == "--instruction-timing") {
      options.instruction_timing = true;
    } else if (rest[i] == "--check-device-alignment") {
      options.check_device_alignment = true;
    } else {
      kept.push_back(rest[i]);
    }
  }
  // These checks wait until the loop is done, so --profile may stand before --elf.
  if (options.profile && options.path.empty()) {
    error = "--profile needs --elf: the figures come from the emulated core";
    return false;
  }
  if (options.instruction_timing && options.path.empty()) {
    error = "--instruction-timing needs --elf: it sets the emulated core's timing";
    return false;
  }
  if (options.check_device_alignment && options.path.empty()) {
    error = "--check-device-alignment needs --elf: the check is the emulated core's";
    return false;
  }
  rest = std::move(kept);
  return true;
}

const char* elf_options_usage() {
  return "  --elf IMAGE             run the shipped image (its ELF file) on the emulated core\n"
         "                          instead of the host build of the firmware\n"
         "  --profile               with --elf: per-handler invocations, instructions per\n"
         "                          invocation and the deepest stack of each context\n"
         "  --instruction-timing    with --elf: time from instructions alone (one core clock\n"
         "                          each); by default a thread-level register access also\n"
         "                          costs the host build's thread quantum, so the main\n"
         "                          level's polling moves time as it does there\n"
         "  --check-device-alignment  with --elf: also stop at an unaligned access to\n"
         "                          peripheral or system space (the run is about a third slower)\n";
}

FirmwareRun::FirmwareRun(vchip::Chip& chip, ElfOptions options, std::function<void()> host_entry)
    : chip_(chip), options_(std::move(options)), host_entry_(std::move(host_entry)) {}

// The body runs before the members are destroyed, so the runner and the core are gone while
// host_entry_ and options_ still exist, whatever order the members are declared in.
FirmwareRun::~FirmwareRun() {
  runner_.reset();
  core_.reset();
}

bool FirmwareRun::start(std::string& error) {
  if (!emulated()) {
    // The platform is bound before the runner exists, so the host entry cannot run ahead of it.
    platform_host::bind(chip_);
    runner_ = std::make_unique<vchip::FirmwareRunner>(chip_, host_entry_);
    return true;
  }
  auto image = emucore::ElfImage::load(options_.path, error);
  if (!image) return false;
  // The chip's core: the SAM4E's Cortex-M4, or the SAM E70's Cortex-M7, whose images'
  // console port is UART1, which the host build does not use.
  const bool sam4e = chip_.description().name == "SAM4E";
  // Any name other than "SAM4E" is treated as the SAM E70, here and in the choice of core
  // configuration.
  if (!sam4e) chip_.add<vchip::Uart>("UART1", 0x400E0A00u, 8u, nullptr, 0u, 0u);
  emucore::CoreConfig config = sam4e ? emucore::sam4e_core() : emucore::same70_core();
  config.access_timing = options_.access_timing;
  config.thread_access_quantum = !options_.instruction_timing;
  config.check_device_alignment = options_.check_device_alignment;
  // The image is moved into the core, so the symbol lookup below has to ask core.image() and not
  // `image`.
  core_ = emucore::EmulatedCore::create(chip_, std::move(*image), config, options_.profile, error);
  if (!core_) return false;
  // The console text is what the image writes to its console, as in the host build
  // (whether a port ever carries it is the image's affair: the console ring holds text
  // until a port is bound, and drops what does not fit).
  emucore::EmulatedCore& core = *core_;
  if (!core.image().symbol("platform_console_write")) return true;  // an image that prints nothing
  // The hook acts as the image enters the function, taking the text's address from argument 0 and
  // its length from argument 1. Its reference to the core stays good because core_ owns both. If
  // the hook cannot be set, start() fails as a whole.
  return core.on_function_entry(
      "platform_console_write",
      [this, &core] {
        const uint32_t length = core.argument(1);
        // When the bytes cannot be read, this piece of text is dropped and the run goes on.
        if (const auto text = core.read_bytes(core.argument(0), length))
          chip_.cpu_console_write(text->data(), text->size());
      },
      error);
}

FirmwareRun::State FirmwareRun::run_until(vchip::Cycles until) {
  if (runner_) return runner_->run_until(until);
  // Every state of the core other than Paused is reported as Stopped; stop_message() has the
  // core's text.
  return core_->run_until(until) == emucore::EmulatedCore::State::Paused ? State::Paused
                                                                         : State::Stopped;
}

const std::string& FirmwareRun::stop_message() const {
  if (runner_) return runner_->stop_message();
  // With neither a runner nor a core, as before start() or after an image failed to load, the
  // object's own message is returned. The result is a reference, so copy it if it must outlive
  // this object.
  return core_ ? core_->stop_message() : stop_message_;
}

// The returned function holds a bare pointer to the core or to this object, so it must not be
// called after either is gone. Without a core the chip's own counts are used.
ExceptionCounts FirmwareRun::exception_counts() const {
  if (core_) {
    const emucore::EmulatedCore* core = core_.get();
    return {[core](unsigned exception) { return core->exceptions_taken(exception); },
            core->exceptions_taken()};
  }
  return {[this](unsigned exception) { return chip_.exception_count(exception); },
          chip_.exception_count()};
}

void FirmwareRun::print_core_summary(std::ostream& out) const {
  if (core_) out << core_->summary() << "\n";
}

void FirmwareRun::print_profile(std::ostream& out, const std::vector<std::string>& paths) const {
  // Prints nothing unless the core was created with profiling on, which start() decides from the
  // same option.
  if (core_ && options_.profile) core_->print_profile(out, paths);
}

}  // namespace vboards
