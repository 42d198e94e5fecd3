"""CAN controllers CAN0 and CAN1 of the SAM4E."""
from chipgen import Header, bits

h = Header("sam4e", "sam4e_can.h", """
CAN controllers CAN0 and CAN1 of the SAM4E: eight mailboxes each, every one configurable
as receiver, transmitter, consumer or producer.""")
MB_REGS = [
    (0x00, "RW", "CAN_MMR", "mailbox mode"),
    (0x04, "RW", "CAN_MAM", "mailbox acceptance mask"),
    (0x08, "RW", "CAN_MID", "mailbox id"),
    (0x0C, "R", "CAN_MFID", "mailbox family id"),
    (0x10, "R", "CAN_MSR", "mailbox status"),
    (0x14, "RW", "CAN_MDL", "mailbox data low"),
    (0x18, "RW", "CAN_MDH", "mailbox data high"),
    (0x1C, "W", "CAN_MCR", "mailbox control"),
]
h.struct("CanMb", "One CAN mailbox (stride 0x20, from offset 0x200).", MB_REGS, size=0x20)
REGS = [
    (0x00, "RW", "CAN_MR", "mode"),
    (0x04, "W", "CAN_IER", "interrupt enable"),
    (0x08, "W", "CAN_IDR", "interrupt disable"),
    (0x0C, "R", "CAN_IMR", "interrupt mask"),
    (0x10, "R", "CAN_SR", "status"),
    (0x14, "RW", "CAN_BR", "baud rate"),
    (0x18, "R", "CAN_TIM", "timer"),
    (0x1C, "R", "CAN_TIMESTP", "timestamp"),
    (0x20, "R", "CAN_ECR", "error counter"),
    (0x24, "W", "CAN_TCR", "transfer command"),
    (0x28, "W", "CAN_ACR", "abort command"),
    (0xE4, "RW", "CAN_WPMR", "write protection mode"),
    (0xE8, "R", "CAN_WPSR", "write protection status"),
    (0x200, "CanMb", "CAN_MB[8]", "mailboxes 0..7"),
]
h.struct("Can", "CAN controller register file.", REGS)
h.instances("Can", [("CAN0", 0x40010000), ("CAN1", 0x40014000)])
h.defines([("CAN_MB_COUNT", "8u")], "Mailboxes per controller.")
h.fields("CAN_MR", [("CANEN", 0), ("LPM", 1), ("ABM", 2), ("OVL", 3), ("TEOF", 4), ("TTM", 5),
                    ("TIMFRZ", 6), ("DRPT", 7), ("RXSYNC", 24, 3)])
IRQ = bits("MB", 8) + [("ERRA", 16), ("WARN", 17), ("ERRP", 18), ("BOFF", 19), ("SLEEP", 20),
                       ("WAKEUP", 21), ("TOVF", 22), ("TSTP", 23), ("CERR", 24), ("SERR", 25),
                       ("AERR", 26), ("FERR", 27), ("BERR", 28)]
for reg in ("CAN_IER", "CAN_IDR", "CAN_IMR"):
    h.fields(reg, IRQ)
h.fields("CAN_SR", IRQ + [("RBSY", 29), ("TBSY", 30), ("OVLSY", 31)])
h.comment("Bit timing in time quanta of (BRP + 1) / MCK: sync + (PROPAG + 1) + (PHASE1 + 1) +\n"
          "(PHASE2 + 1); SJW + 1 is the resynchronisation jump width.")
h.fields("CAN_BR", [("PHASE2", 0, 3), ("PHASE1", 4, 3), ("PROPAG", 8, 3), ("SJW", 12, 2),
                    ("BRP", 16, 7), ("SMP", 24, 1, {"ONCE": 0, "THREE": 1})])
h.fields("CAN_TIM", [("TIMER", 0, 16)])
h.fields("CAN_TIMESTP", [("MTIMESTAMP", 0, 16)])
h.fields("CAN_ECR", [("REC", 0, 8), ("TEC", 16, 8)])
h.fields("CAN_TCR", bits("MB", 8) + [("TIMRST", 31)])
h.fields("CAN_ACR", bits("MB", 8))
h.fields("CAN_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x43414E})])
h.fields("CAN_WPSR", [("WPVS", 0), ("WPVSRC", 8, 8)])
h.fields("CAN_MMR", [("MTIMEMARK", 0, 16), ("PRIOR", 16, 4),
                     ("MOT", 24, 3, {"MB_DISABLED": 0, "MB_RX": 1, "MB_RX_OVERWRITE": 2,
                                     "MB_TX": 3, "MB_CONSUMER": 4, "MB_PRODUCER": 5})])
h.comment("Identifiers: MIDvA is the 11-bit standard id; an extended id is MIDvA:MIDvB with\n"
          "MIDE set.")
h.fields("CAN_MAM", [("MIDvB", 0, 18), ("MIDvA", 18, 11), ("MIDE", 29)])
h.fields("CAN_MID", [("MIDvB", 0, 18), ("MIDvA", 18, 11), ("MIDE", 29)])
h.fields("CAN_MFID", [("MFID", 0, 29)])
h.fields("CAN_MSR", [("MTIMESTAMP", 0, 16), ("MDLC", 16, 4), ("MRTR", 20), ("MABT", 22),
                     ("MRDY", 23), ("MMI", 24)])
h.fields("CAN_MCR", [("MDLC", 16, 4), ("MRTR", 20), ("MACR", 22), ("MTCR", 23)])
pairs = []
for inst in ("CAN0", "CAN1"):
    pairs += [("REG_%s_%s" % (inst, name[4:]), "(%s->%s)" % (inst, name))
              for _, _, name, _ in REGS[:-1]]
    for mb in range(8):
        pairs += [("REG_%s_%s%d" % (inst, name[4:], mb), "(%s->CAN_MB[%d].%s)" % (inst, mb, name))
                  for _, _, name, _ in MB_REGS]
h.defines(pairs, "Register names: REG_CANn_Xm is register X of mailbox m.")
h.write()
