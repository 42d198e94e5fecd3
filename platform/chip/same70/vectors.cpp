// Exception and interrupt vector table of the SAM E70 (rev B: 74 peripheral interrupts).
//
// Built for the chip and for the host.  On the chip the linker puts section ".vectors" at
// the start of flash and the reset handler points VTOR at it; on the host the virtual
// chip's core calls handlers through the same table.  Nothing here is target-only.
//
// Word 0 is the initial stack pointer, word n (1..15) the handler of exception n, and word
// 16 + id the handler of peripheral interrupt `id` (the PMC peripheral identifier).  Every
// handler that no other file defines is a weak alias of Default_Handler, which hands over
// to the build's Dummy_Handler.  Reset_Handler and Dummy_Handler come from the build's
// platform (platform/target on the chip, platform/host on the host).
#include <stddef.h>

extern "C" {

// Top of the stack: a linker-script symbol on the chip, provided by the host platform there.
extern unsigned int _estack;

void Reset_Handler();
void Dummy_Handler();

// The alias target of every handler the application leaves undefined.  It must be defined
// in this file (GCC aliases only local definitions); it only passes control on, so an
// unexpected interrupt ends in the build's Dummy_Handler all the same.
void Default_Handler() { Dummy_Handler(); }

#define PLATFORM_WEAK_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))

// Cortex-M7 exceptions.
PLATFORM_WEAK_HANDLER(NMI_Handler);
PLATFORM_WEAK_HANDLER(HardFault_Handler);
PLATFORM_WEAK_HANDLER(MemManage_Handler);
PLATFORM_WEAK_HANDLER(BusFault_Handler);
PLATFORM_WEAK_HANDLER(UsageFault_Handler);
PLATFORM_WEAK_HANDLER(SVC_Handler);
PLATFORM_WEAK_HANDLER(DebugMon_Handler);
PLATFORM_WEAK_HANDLER(PendSV_Handler);
PLATFORM_WEAK_HANDLER(SysTick_Handler);

// Peripheral interrupts, in identifier order.
PLATFORM_WEAK_HANDLER(SUPC_Handler);
PLATFORM_WEAK_HANDLER(RSTC_Handler);
PLATFORM_WEAK_HANDLER(RTC_Handler);
PLATFORM_WEAK_HANDLER(RTT_Handler);
PLATFORM_WEAK_HANDLER(WDT_Handler);
PLATFORM_WEAK_HANDLER(PMC_Handler);
PLATFORM_WEAK_HANDLER(EFC_Handler);
PLATFORM_WEAK_HANDLER(UART0_Handler);
PLATFORM_WEAK_HANDLER(UART1_Handler);
PLATFORM_WEAK_HANDLER(PIOA_Handler);
PLATFORM_WEAK_HANDLER(PIOB_Handler);
PLATFORM_WEAK_HANDLER(PIOC_Handler);
PLATFORM_WEAK_HANDLER(USART0_Handler);
PLATFORM_WEAK_HANDLER(USART1_Handler);
PLATFORM_WEAK_HANDLER(USART2_Handler);
PLATFORM_WEAK_HANDLER(PIOD_Handler);
PLATFORM_WEAK_HANDLER(PIOE_Handler);
PLATFORM_WEAK_HANDLER(HSMCI_Handler);
PLATFORM_WEAK_HANDLER(TWIHS0_Handler);
PLATFORM_WEAK_HANDLER(TWIHS1_Handler);
PLATFORM_WEAK_HANDLER(SPI0_Handler);
PLATFORM_WEAK_HANDLER(SSC_Handler);
PLATFORM_WEAK_HANDLER(TC0_Handler);
PLATFORM_WEAK_HANDLER(TC1_Handler);
PLATFORM_WEAK_HANDLER(TC2_Handler);
PLATFORM_WEAK_HANDLER(TC3_Handler);
PLATFORM_WEAK_HANDLER(TC4_Handler);
PLATFORM_WEAK_HANDLER(TC5_Handler);
PLATFORM_WEAK_HANDLER(AFEC0_Handler);
PLATFORM_WEAK_HANDLER(DACC_Handler);
PLATFORM_WEAK_HANDLER(PWM0_Handler);
PLATFORM_WEAK_HANDLER(ICM_Handler);
PLATFORM_WEAK_HANDLER(ACC_Handler);
PLATFORM_WEAK_HANDLER(USBHS_Handler);
PLATFORM_WEAK_HANDLER(MCAN0_INT0_Handler);
PLATFORM_WEAK_HANDLER(MCAN0_INT1_Handler);
PLATFORM_WEAK_HANDLER(MCAN1_INT0_Handler);
PLATFORM_WEAK_HANDLER(MCAN1_INT1_Handler);
PLATFORM_WEAK_HANDLER(GMAC_Handler);
PLATFORM_WEAK_HANDLER(AFEC1_Handler);
PLATFORM_WEAK_HANDLER(TWIHS2_Handler);
PLATFORM_WEAK_HANDLER(SPI1_Handler);
PLATFORM_WEAK_HANDLER(QSPI_Handler);
PLATFORM_WEAK_HANDLER(UART2_Handler);
PLATFORM_WEAK_HANDLER(UART3_Handler);
PLATFORM_WEAK_HANDLER(UART4_Handler);
PLATFORM_WEAK_HANDLER(TC6_Handler);
PLATFORM_WEAK_HANDLER(TC7_Handler);
PLATFORM_WEAK_HANDLER(TC8_Handler);
PLATFORM_WEAK_HANDLER(TC9_Handler);
PLATFORM_WEAK_HANDLER(TC10_Handler);
PLATFORM_WEAK_HANDLER(TC11_Handler);
PLATFORM_WEAK_HANDLER(AES_Handler);
PLATFORM_WEAK_HANDLER(TRNG_Handler);
PLATFORM_WEAK_HANDLER(XDMAC_Handler);
PLATFORM_WEAK_HANDLER(ISI_Handler);
PLATFORM_WEAK_HANDLER(PWM1_Handler);
PLATFORM_WEAK_HANDLER(FPU_Handler);
PLATFORM_WEAK_HANDLER(SDRAMC_Handler);
PLATFORM_WEAK_HANDLER(RSWDT_Handler);
PLATFORM_WEAK_HANDLER(CCW_Handler);
PLATFORM_WEAK_HANDLER(CCF_Handler);
PLATFORM_WEAK_HANDLER(GMAC_Q1_Handler);
PLATFORM_WEAK_HANDLER(GMAC_Q2_Handler);
PLATFORM_WEAK_HANDLER(IXC_Handler);
PLATFORM_WEAK_HANDLER(I2SC0_Handler);
PLATFORM_WEAK_HANDLER(I2SC1_Handler);
PLATFORM_WEAK_HANDLER(GMAC_Q3_Handler);
PLATFORM_WEAK_HANDLER(GMAC_Q4_Handler);
PLATFORM_WEAK_HANDLER(GMAC_Q5_Handler);

#undef PLATFORM_WEAK_HANDLER

}  // extern "C"

namespace {

constexpr unsigned kSystemExceptionCount = 16;  // word 0 (stack) and exceptions 1..15
constexpr unsigned kPeripheralInterruptCount = 74;
constexpr unsigned kVectorWordCount = kSystemExceptionCount + kPeripheralInterruptCount;

using Handler = void (*)();

// The handler words in table order, kept apart from the table so that their count is
// checked: a missing line would otherwise leave the last vectors silently zero.
constexpr Handler kHandlers[] = {
    // Cortex-M7 exceptions; the comment is the exception number.
    Reset_Handler,       // 1
    NMI_Handler,         // 2
    HardFault_Handler,   // 3
    MemManage_Handler,   // 4
    BusFault_Handler,    // 5
    UsageFault_Handler,  // 6
    nullptr,             // 7: reserved
    nullptr,             // 8: reserved
    nullptr,             // 9: reserved
    nullptr,             // 10: reserved
    SVC_Handler,         // 11
    DebugMon_Handler,    // 12
    nullptr,             // 13: reserved
    PendSV_Handler,      // 14
    SysTick_Handler,     // 15
    // Peripheral interrupts; the comment is the identifier.
    SUPC_Handler,        // 0
    RSTC_Handler,        // 1
    RTC_Handler,         // 2
    RTT_Handler,         // 3
    WDT_Handler,         // 4
    PMC_Handler,         // 5
    EFC_Handler,         // 6
    UART0_Handler,       // 7
    UART1_Handler,       // 8
    nullptr,             // 9: SMC has a clock but no interrupt
    PIOA_Handler,        // 10
    PIOB_Handler,        // 11
    PIOC_Handler,        // 12
    USART0_Handler,      // 13
    USART1_Handler,      // 14
    USART2_Handler,      // 15
    PIOD_Handler,        // 16
    PIOE_Handler,        // 17
    HSMCI_Handler,       // 18
    TWIHS0_Handler,      // 19
    TWIHS1_Handler,      // 20
    SPI0_Handler,        // 21
    SSC_Handler,         // 22
    TC0_Handler,         // 23: timer block 0, channel 0
    TC1_Handler,         // 24
    TC2_Handler,         // 25
    TC3_Handler,         // 26: timer block 1, channel 0
    TC4_Handler,         // 27
    TC5_Handler,         // 28
    AFEC0_Handler,       // 29
    DACC_Handler,        // 30
    PWM0_Handler,        // 31
    ICM_Handler,         // 32
    ACC_Handler,         // 33
    USBHS_Handler,       // 34
    MCAN0_INT0_Handler,  // 35
    MCAN0_INT1_Handler,  // 36
    MCAN1_INT0_Handler,  // 37
    MCAN1_INT1_Handler,  // 38
    GMAC_Handler,        // 39: main queue
    AFEC1_Handler,       // 40
    TWIHS2_Handler,      // 41
    SPI1_Handler,        // 42
    QSPI_Handler,        // 43
    UART2_Handler,       // 44
    UART3_Handler,       // 45
    UART4_Handler,       // 46
    TC6_Handler,         // 47: timer block 2, channel 0
    TC7_Handler,         // 48
    TC8_Handler,         // 49
    TC9_Handler,         // 50: timer block 3, channel 0
    TC10_Handler,        // 51
    TC11_Handler,        // 52
    nullptr,             // 53
    nullptr,             // 54
    nullptr,             // 55
    AES_Handler,         // 56
    TRNG_Handler,        // 57
    XDMAC_Handler,       // 58
    ISI_Handler,         // 59
    PWM1_Handler,        // 60
    FPU_Handler,         // 61
    SDRAMC_Handler,      // 62
    RSWDT_Handler,       // 63
    CCW_Handler,         // 64: cache ECC warning
    CCF_Handler,         // 65: cache ECC fault
    GMAC_Q1_Handler,     // 66
    GMAC_Q2_Handler,     // 67
    IXC_Handler,         // 68: FPU inexact
    I2SC0_Handler,       // 69
    I2SC1_Handler,       // 70
    GMAC_Q3_Handler,     // 71
    GMAC_Q4_Handler,     // 72
    GMAC_Q5_Handler,     // 73
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kVectorWordCount - 1,
              "one handler word per exception and per peripheral identifier");

}  // namespace

struct VectorTable {
  void* stack_top;
  void (*handlers[kVectorWordCount - 1])();  // handlers[n - 1] serves exception n
};

static_assert(sizeof(VectorTable) == kVectorWordCount * sizeof(void*),
              "the vector table is one pointer-sized word per entry, without padding");
static_assert(offsetof(VectorTable, handlers) == sizeof(void*), "word 1 follows the stack word");

namespace {

constexpr VectorTable make_vector_table() {
  VectorTable table{&_estack, {}};
  for (unsigned word = 1; word < kVectorWordCount; ++word) {
    table.handlers[word - 1] = kHandlers[word - 1];
  }
  return table;
}

}  // namespace

extern "C" {

// Constant-initialised, so it lies in flash with no start-up code filling it.
__attribute__((section(".vectors"), used)) extern const VectorTable exception_table =
    make_vector_table();

extern const unsigned exception_table_size = kVectorWordCount;

}  // extern "C"
