"""Peripheral ids and interrupt numbers of the SAM4E."""
from chipgen import Header
import ids_common

h = Header("sam4e", "sam4e_ids.h", """
Peripheral ids and interrupt numbers of the SAM4E (ATSAM4E16E).  Timer channels are
numbered across the blocks: TC0..TC2 are block TC0's channels 0..2, TC3..TC5 block TC1's
and TC6..TC8 block TC2's.  Ids 40..43 and 46 are unused; the vector table has 47
peripheral words.""", includes=())
PERIPHERALS = [
    ("SUPC", 0, "supply controller"), ("RSTC", 1, "reset controller"),
    ("RTC", 2, "real-time clock"), ("RTT", 3, "real-time timer"), ("WDT", 4, "watchdog"),
    ("PMC", 5, "power management"), ("EFC", 6, "flash controller"), ("UART0", 7, "UART 0"),
    ("SMC", 8, "static memory controller"), ("PIOA", 9, "port A"), ("PIOB", 10, "port B"),
    ("PIOC", 11, "port C"), ("PIOD", 12, "port D"), ("PIOE", 13, "port E"),
    ("USART0", 14, "USART 0"), ("USART1", 15, "USART 1"), ("HSMCI", 16, "memory card interface"),
    ("TWI0", 17, "two-wire 0"), ("TWI1", 18, "two-wire 1"), ("SPI", 19, "SPI"),
    ("DMAC", 20, "DMA controller"),
    ("TC0", 21, "timer block 0, channel 0"), ("TC1", 22, "timer block 0, channel 1"),
    ("TC2", 23, "timer block 0, channel 2"), ("TC3", 24, "timer block 1, channel 0"),
    ("TC4", 25, "timer block 1, channel 1"), ("TC5", 26, "timer block 1, channel 2"),
    ("TC6", 27, "timer block 2, channel 0"), ("TC7", 28, "timer block 2, channel 1"),
    ("TC8", 29, "timer block 2, channel 2"),
    ("AFEC0", 30, "analog front end 0"), ("AFEC1", 31, "analog front end 1"),
    ("DACC", 32, "DAC controller"), ("ACC", 33, "analog comparator"),
    ("FPU", 34, "floating-point unit"), ("UDP", 35, "USB device"), ("PWM", 36, "PWM controller"),
    ("CAN0", 37, "CAN 0"), ("CAN1", 38, "CAN 1"), ("AES", 39, "AES"),
    ("GMAC", 44, "Ethernet MAC"), ("UART1", 45, "UART 1"),
]
ids_common.write_ids(h, PERIPHERALS, 47)
h.write()
