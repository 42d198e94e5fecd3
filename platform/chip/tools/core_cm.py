"""Cortex-M4/M7 core registers, one header shared by both chips."""
from chipgen import Header

h = Header("same70", "core_cm.h", """
Cortex-M core registers shared by the SAM E70 (Cortex-M7) and the SAM4E (Cortex-M4):
NVIC, system control block, SysTick, MPU, FPU control, debug cycle counter and, on the
Cortex-M7 only, the cache-maintenance and TCM control words.  Included by each chip's
chip.h after it has set __NVIC_PRIO_BITS and its PLATFORM_CHIP_ macro; the SAM4E folder
reaches this one file.  The interrupt operations themselves (NVIC_EnableIRQ and so on)
live in platform/ops/nvic.h.""")

h.struct("SCnSCB_Type", "Auxiliary control (0xE000E000).", [
    (0x004, "R", "ICTR", "interrupt controller type"),
    (0x008, "RW", "ACTLR", "auxiliary control"),
])
h.struct("SysTick_Type", "System timer (0xE000E010).", [
    (0x0, "RW", "CTRL", "control and status"),
    (0x4, "RW", "LOAD", "reload value"),
    (0x8, "RW", "VAL", "current value"),
    (0xC, "R", "CALIB", "calibration"),
], size=0x10)
h.struct("NVIC_Type", "Nested vectored interrupt controller (0xE000E100).  IRQ 32k + b is\n"
         "bit b of word k; IP[n] is the priority byte of IRQ n.", [
    (0x000, "RW", "ISER[8]", "set enable"),
    (0x080, "RW", "ICER[8]", "clear enable"),
    (0x100, "RW", "ISPR[8]", "set pending"),
    (0x180, "RW", "ICPR[8]", "clear pending"),
    (0x200, "RW", "IABR[8]", "active bit"),
    (0x300, "RW8", "IP[240]", "priority, one byte per IRQ"),
    (0xE00, "W", "STIR", "software trigger (0xE000EF00)"),
])
h.struct("SCB_Type", "System control block (0xE000ED00).  SHPR[n] is the priority byte of\n"
         "exception n + 4 (SHPR[10] PendSV, SHPR[11] SysTick).", [
    (0x00, "R", "CPUID", "CPU id"),
    (0x04, "RW", "ICSR", "interrupt control and state"),
    (0x08, "RW", "VTOR", "vector table offset"),
    (0x0C, "RW", "AIRCR", "application interrupt and reset control"),
    (0x10, "RW", "SCR", "system control"),
    (0x14, "RW", "CCR", "configuration and control"),
    (0x18, "RW8", "SHPR[12]", "system handler priority bytes"),
    (0x24, "RW", "SHCSR", "system handler control and state"),
    (0x28, "RW", "CFSR", "configurable fault status"),
    (0x2C, "RW", "HFSR", "hard fault status"),
    (0x30, "RW", "DFSR", "debug fault status"),
    (0x34, "RW", "MMFAR", "memory management fault address"),
    (0x38, "RW", "BFAR", "bus fault address"),
    (0x3C, "RW", "AFSR", "auxiliary fault status"),
    (0x40, "R", "ID_PFR[2]", "processor features"),
    (0x48, "R", "ID_DFR", "debug features"),
    (0x4C, "R", "ID_AFR", "auxiliary features"),
    (0x50, "R", "ID_MMFR[4]", "memory model features"),
    (0x60, "R", "ID_ISAR[5]", "instruction set attributes"),
    (0x78, "R", "CLIDR", "cache level id (Cortex-M7)"),
    (0x7C, "R", "CTR", "cache type (Cortex-M7)"),
    (0x80, "R", "CCSIDR", "cache size id (Cortex-M7)"),
    (0x84, "RW", "CSSELR", "cache size selection (Cortex-M7)"),
    (0x88, "RW", "CPACR", "coprocessor access control"),
], size=0x8C)
h.struct("MPU_Type", "Memory protection unit (0xE000ED90).", [
    (0x00, "R", "TYPE", "type"),
    (0x04, "RW", "CTRL", "control"),
    (0x08, "RW", "RNR", "region number"),
    (0x0C, "RW", "RBAR", "region base address"),
    (0x10, "RW", "RASR", "region attribute and size"),
])
h.struct("CoreDebug_Type", "Debug control (0xE000EDF0).", [
    (0x0, "RW", "DHCSR", "halting control and status"),
    (0x4, "W", "DCRSR", "core register selector"),
    (0x8, "RW", "DCRDR", "core register data"),
    (0xC, "RW", "DEMCR", "exception and monitor control"),
])
h.struct("FPU_Type", "Floating-point context control (0xE000EF30).", [
    (0x04, "RW", "FPCCR", "context control"),
    (0x08, "RW", "FPCAR", "context address"),
    (0x0C, "RW", "FPDSCR", "default status control"),
    (0x10, "R", "MVFR0", "media and FP feature 0"),
    (0x14, "R", "MVFR1", "media and FP feature 1"),
])
h.struct("DWT_Type", "Data watchpoint and trace unit (0xE0001000): the cycle counter.", [
    (0x000, "RW", "CTRL", "control"),
    (0x004, "RW", "CYCCNT", "cycle count"),
    (0xFB0, "W", "LAR", "lock access (Cortex-M7: write 0xC5ACCE55 to unlock)"),
])
h.text("""#if defined(PLATFORM_CHIP_SAME70)""")
h.struct("ScbCache_Type", "Cortex-M7 cache maintenance and TCM control (0xE000EF50).  Buffers\n"
         "that XDMAC or GMAC reach in cacheable SRAM need these around each transfer.", [
    (0x00, "W", "ICIALLU", "invalidate I-cache"),
    (0x08, "W", "ICIMVAU", "invalidate I-cache line by address"),
    (0x0C, "W", "DCIMVAC", "invalidate D-cache line by address"),
    (0x10, "W", "DCISW", "invalidate D-cache by set/way"),
    (0x14, "W", "DCCMVAU", "clean D-cache line by address to PoU"),
    (0x18, "W", "DCCMVAC", "clean D-cache line by address to PoC"),
    (0x1C, "W", "DCCSW", "clean D-cache by set/way"),
    (0x20, "W", "DCCIMVAC", "clean and invalidate D-cache line by address"),
    (0x24, "W", "DCCISW", "clean and invalidate D-cache by set/way"),
    (0x28, "W", "BPIALL", "branch predictor invalidate"),
    (0x40, "RW", "ITCMCR", "instruction TCM control (0xE000EF90)"),
    (0x44, "RW", "DTCMCR", "data TCM control"),
    (0x48, "RW", "AHBPCR", "AHBP control"),
    (0x4C, "RW", "CACR", "L1 cache control"),
    (0x50, "RW", "AHBSCR", "AHB slave control"),
    (0x58, "RW", "ABFSR", "auxiliary bus fault status"),
])
h.instances("ScbCache_Type", [("SCB_CACHE", 0xE000EF50)])
h.fields("SCB_CACHE_ITCMCR", [("EN", 0), ("RMW", 1), ("RETEN", 2), ("SZ", 3, 4)])
h.fields("SCB_CACHE_DTCMCR", [("EN", 0), ("RMW", 1), ("RETEN", 2), ("SZ", 3, 4)])
h.text("#endif  // PLATFORM_CHIP_SAME70")

h.instances("SCnSCB_Type", [("SCnSCB", 0xE000E000)])
h.instances("SysTick_Type", [("SysTick", 0xE000E010)])
h.instances("NVIC_Type", [("NVIC", 0xE000E100)])
h.instances("SCB_Type", [("SCB", 0xE000ED00)])
h.instances("MPU_Type", [("MPU", 0xE000ED90)])
h.instances("CoreDebug_Type", [("CoreDebug", 0xE000EDF0)])
h.instances("FPU_Type", [("FPU", 0xE000EF30)])
h.instances("DWT_Type", [("DWT", 0xE0001000)])

h.fields("SysTick_CTRL", [("ENABLE", 0), ("TICKINT", 1), ("CLKSOURCE", 2), ("COUNTFLAG", 16)])
h.fields("SysTick_LOAD", [("RELOAD", 0, 24)])
h.fields("SysTick_VAL", [("CURRENT", 0, 24)])
h.fields("SysTick_CALIB", [("TENMS", 0, 24), ("SKEW", 30), ("NOREF", 31)])
h.fields("NVIC_STIR", [("INTID", 0, 9)])
h.fields("SCB_CPUID", [("REVISION", 0, 4), ("PARTNO", 4, 12), ("ARCHITECTURE", 16, 4),
                       ("VARIANT", 20, 4), ("IMPLEMENTER", 24, 8)])
h.fields("SCB_ICSR", [("VECTACTIVE", 0, 9), ("RETTOBASE", 11), ("VECTPENDING", 12, 9),
                      ("ISRPENDING", 22), ("PENDSTCLR", 25), ("PENDSTSET", 26),
                      ("PENDSVCLR", 27), ("PENDSVSET", 28), ("NMIPENDSET", 31)])
h.comment("The table must be aligned to a power of two at least as large as itself.")
h.fields("SCB_VTOR", [("TBLOFF", 7, 25)])
h.fields("SCB_AIRCR", [("VECTRESET", 0), ("VECTCLRACTIVE", 1), ("SYSRESETREQ", 2),
                       ("PRIGROUP", 8, 3), ("ENDIANESS", 15),
                       ("VECTKEY", 16, 16, {"PASSWD": 0x05FA}), ("VECTKEYSTAT", 16, 16)])
h.fields("SCB_SCR", [("SLEEPONEXIT", 1), ("SLEEPDEEP", 2), ("SEVONPEND", 4)])
h.fields("SCB_CCR", [("NONBASETHRDENA", 0), ("USERSETMPEND", 1), ("UNALIGN_TRP", 3),
                     ("DIV_0_TRP", 4), ("BFHFNMIGN", 8), ("STKALIGN", 9), ("DC", 16),
                     ("IC", 17), ("BP", 18)])
h.fields("SCB_SHCSR", [("MEMFAULTACT", 0), ("BUSFAULTACT", 1), ("USGFAULTACT", 3),
                       ("SVCALLACT", 7), ("MONITORACT", 8), ("PENDSVACT", 10),
                       ("SYSTICKACT", 11), ("USGFAULTPENDED", 12), ("MEMFAULTPENDED", 13),
                       ("BUSFAULTPENDED", 14), ("SVCALLPENDED", 15), ("MEMFAULTENA", 16),
                       ("BUSFAULTENA", 17), ("USGFAULTENA", 18)])
h.fields("SCB_CFSR", [("MEMFAULTSR", 0, 8), ("BUSFAULTSR", 8, 8), ("USGFAULTSR", 16, 16)])
h.fields("SCB_HFSR", [("VECTTBL", 1), ("FORCED", 30), ("DEBUGEVT", 31)])
h.comment("Full access to the FPU: both CP10 and CP11 = 3, then DSB and ISB.")
h.fields("SCB_CPACR", [("CP10", 20, 2, {"FULL": 3}), ("CP11", 22, 2, {"FULL": 3})])
h.fields("MPU_CTRL", [("ENABLE", 0), ("HFNMIENA", 1), ("PRIVDEFENA", 2)])
h.fields("CoreDebug_DEMCR", [("TRCENA", 24)])
h.fields("FPU_FPCCR", [("LSPACT", 0), ("USER", 1), ("THREAD", 3), ("HFRDY", 4),
                       ("MMRDY", 5), ("BFRDY", 6), ("MONRDY", 8), ("LSPEN", 30), ("ASPEN", 31)])
h.fields("DWT_CTRL", [("CYCCNTENA", 0)])
h.defines([("DWT_LAR_KEY", "0xC5ACCE55u")], "Unlock value of DWT_LAR.")
h.write()
