"""Timer counter blocks TC0..TC3 of the SAM E70."""
from chipgen import Header
import tc_common as tc

h = Header("same70", "same70_tc.h", """
Timer counter (TC) blocks TC0..TC3 of the SAM E70, three channels each.  Channel c of
block n has peripheral id ID_TC(3n + c).  The counters are 16 bits wide.""")
h.struct("TcChannel", "One timer counter channel (stride 0x40).", tc.CHANNEL_REGS, size=0x40)
h.struct("Tc", "Timer counter block: three channels and the block registers.", tc.BLOCK_REGS)
h.instances("Tc", [("TC0", 0x4000C000), ("TC1", 0x40010000), ("TC2", 0x40014000),
                   ("TC3", 0x40054000)])
h.defines([("TC_COUNTER_MASK", "0xFFFFu")],
          "Width of CV, RA, RB and RC: 16 bits (the upper bits read 0).")
tc.channel_fields(h, {"TIMER_CLOCK1": 0, "TIMER_CLOCK2": 1, "TIMER_CLOCK3": 2,
                      "TIMER_CLOCK4": 3, "TIMER_CLOCK5": 4, "XC0": 5, "XC1": 6, "XC2": 7})
h.comment("TIMER_CLOCK1 = PCK6 (PCK6 or PCK7 for TC0 channel 0, chosen in CCFG_PCCR),\n"
          "TIMER_CLOCK2..4 = MCK/8, /32, /128, TIMER_CLOCK5 = slow clock.")
h.text("")
tc.block_fields(h)
h.defines(tc.reg_names(["TC0", "TC1", "TC2", "TC3"]),
          "Register names: REG_TCn_Xc is register X of channel c of block n.")
h.write()
