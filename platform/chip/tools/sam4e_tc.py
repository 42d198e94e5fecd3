"""Timer counter blocks TC0..TC2 of the SAM4E."""
from chipgen import Header
import tc_common as tc

h = Header("sam4e", "sam4e_tc.h", """
Timer counter (TC) blocks TC0..TC2 of the SAM4E, three channels each; channel c of block
n has peripheral id ID_TC(3n + c).  The counters are 32 bits wide.  Each channel also has
a receive-only PDC (capture to memory) at block base + 0x100 + 0x40 x channel, reached
through PDC_TC0..PDC_TC8 of sam4e_pdc.h.""")
h.struct("TcChannel", "One timer counter channel (stride 0x40).", tc.CHANNEL_REGS, size=0x40)
h.struct("Tc", "Timer counter block: three channels and the block registers.", tc.BLOCK_REGS)
h.instances("Tc", [("TC0", 0x40090000), ("TC1", 0x40094000), ("TC2", 0x40098000)])
h.defines([("TC_COUNTER_MASK", "0xFFFFFFFFu")], "Width of CV, RA, RB and RC: 32 bits.")
tc.channel_fields(h, {"TIMER_CLOCK1": 0, "TIMER_CLOCK2": 1, "TIMER_CLOCK3": 2,
                      "TIMER_CLOCK4": 3, "TIMER_CLOCK5": 4, "XC0": 5, "XC1": 6, "XC2": 7})
h.comment("TIMER_CLOCK1..4 = MCK/2, /8, /32, /128, TIMER_CLOCK5 = slow clock.")
h.text("")
tc.block_fields(h)
h.defines(tc.reg_names(["TC0", "TC1", "TC2"]),
          "Register names: REG_TCn_Xc is register X of channel c of block n.")
h.write()
