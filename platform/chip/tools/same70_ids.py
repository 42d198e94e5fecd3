"""Peripheral ids and interrupt numbers of the SAM E70 (rev B, 74 interrupt lines)."""
from chipgen import Header
import ids_common

h = Header("same70", "same70_ids.h", """
Peripheral ids and interrupt numbers of the SAM E70 (ATSAME70Q21B, rev B: 74 lines).
Timer channels are numbered across the blocks: TC0..TC2 are block TC0's channels 0..2,
TC3..TC5 block TC1's, TC6..TC8 block TC2's and TC9..TC11 block TC3's.""", includes=())
PERIPHERALS = [
    ("SUPC", 0, "supply controller"), ("RSTC", 1, "reset controller"),
    ("RTC", 2, "real-time clock"), ("RTT", 3, "real-time timer"), ("WDT", 4, "watchdog"),
    ("PMC", 5, "power management"), ("EFC", 6, "flash controller"), ("UART0", 7, "UART 0"),
    ("UART1", 8, "UART 1"), ("PIOA", 10, "port A"), ("PIOB", 11, "port B"),
    ("PIOC", 12, "port C"), ("USART0", 13, "USART 0"), ("USART1", 14, "USART 1"),
    ("USART2", 15, "USART 2"), ("PIOD", 16, "port D"), ("PIOE", 17, "port E"),
    ("HSMCI", 18, "memory card interface"), ("TWIHS0", 19, "two-wire 0"),
    ("TWIHS1", 20, "two-wire 1"), ("SPI0", 21, "SPI 0"), ("SSC", 22, "synchronous serial"),
    ("TC0", 23, "timer block 0, channel 0"), ("TC1", 24, "timer block 0, channel 1"),
    ("TC2", 25, "timer block 0, channel 2"), ("TC3", 26, "timer block 1, channel 0"),
    ("TC4", 27, "timer block 1, channel 1"), ("TC5", 28, "timer block 1, channel 2"),
    ("AFEC0", 29, "analog front end 0"), ("DACC", 30, "DAC controller"),
    ("PWM0", 31, "PWM controller 0"), ("ICM", 32, "integrity check monitor"),
    ("ACC", 33, "analog comparator"), ("USBHS", 34, "USB high speed"),
    ("MCAN0_INT0", 35, "CAN 0, line 0"), ("MCAN0_INT1", 36, "CAN 0, line 1"),
    ("MCAN1_INT0", 37, "CAN 1, line 0"), ("MCAN1_INT1", 38, "CAN 1, line 1"),
    ("GMAC", 39, "Ethernet MAC, main queue"), ("AFEC1", 40, "analog front end 1"),
    ("TWIHS2", 41, "two-wire 2"), ("SPI1", 42, "SPI 1"), ("QSPI", 43, "quad SPI"),
    ("UART2", 44, "UART 2"), ("UART3", 45, "UART 3"), ("UART4", 46, "UART 4"),
    ("TC6", 47, "timer block 2, channel 0"), ("TC7", 48, "timer block 2, channel 1"),
    ("TC8", 49, "timer block 2, channel 2"), ("TC9", 50, "timer block 3, channel 0"),
    ("TC10", 51, "timer block 3, channel 1"), ("TC11", 52, "timer block 3, channel 2"),
    ("AES", 56, "AES"), ("TRNG", 57, "random number generator"), ("XDMAC", 58, "DMA controller"),
    ("ISI", 59, "image sensor interface"), ("PWM1", 60, "PWM controller 1"),
    ("FPU", 61, "floating-point unit"), ("SDRAMC", 62, "SDRAM controller"),
    ("RSWDT", 63, "reinforced safety watchdog"), ("CCW", 64, "cache ECC warning"),
    ("CCF", 65, "cache ECC fault"), ("GMAC_Q1", 66, "Ethernet MAC, queue 1"),
    ("GMAC_Q2", 67, "Ethernet MAC, queue 2"), ("IXC", 68, "floating-point inexact"),
    ("I2SC0", 69, "I2S 0"), ("I2SC1", 70, "I2S 1"), ("GMAC_Q3", 71, "Ethernet MAC, queue 3"),
    ("GMAC_Q4", 72, "Ethernet MAC, queue 4"), ("GMAC_Q5", 73, "Ethernet MAC, queue 5"),
]
ids_common.write_ids(h, PERIPHERALS, 74, clock_only=[("SMC", 9, "static memory controller")],
                     aliases=[("MCAN0", "MCAN0_INT0"), ("MCAN1", "MCAN1_INT0")])
h.write()
