"""Extensible DMA controller of the SAM E70."""
from chipgen import Header, bits

h = Header("same70", "same70_xdmac.h", """
Extensible DMA controller (XDMAC) of the SAM E70: 24 channels, each started by a
peripheral request line (XDMAC_PERID_*) or by software.""")

CH_REGS = [
    (0x00, "W", "XDMAC_CIE", "channel interrupt enable"),
    (0x04, "W", "XDMAC_CID", "channel interrupt disable"),
    (0x08, "R", "XDMAC_CIM", "channel interrupt mask"),
    (0x0C, "R", "XDMAC_CIS", "channel interrupt status, cleared on read"),
    (0x10, "RW", "XDMAC_CSA", "source address"),
    (0x14, "RW", "XDMAC_CDA", "destination address"),
    (0x18, "RW", "XDMAC_CNDA", "next descriptor address"),
    (0x1C, "RW", "XDMAC_CNDC", "next descriptor control"),
    (0x20, "RW", "XDMAC_CUBC", "microblock control (data count)"),
    (0x24, "RW", "XDMAC_CBC", "block control"),
    (0x28, "RW", "XDMAC_CC", "configuration"),
    (0x2C, "RW", "XDMAC_CDS_MSP", "data stride / memory set pattern"),
    (0x30, "RW", "XDMAC_CSUS", "source microblock stride"),
    (0x34, "RW", "XDMAC_CDUS", "destination microblock stride"),
]
h.struct("XdmacChid", "One XDMAC channel (stride 0x40, from offset 0x50).", CH_REGS, size=0x40)
REGS = [
    (0x00, "R", "XDMAC_GTYPE", "global type"),
    (0x04, "RW", "XDMAC_GCFG", "global configuration"),
    (0x08, "RW", "XDMAC_GWAC", "global weighted arbiter configuration"),
    (0x0C, "W", "XDMAC_GIE", "global interrupt enable"),
    (0x10, "W", "XDMAC_GID", "global interrupt disable"),
    (0x14, "R", "XDMAC_GIM", "global interrupt mask"),
    (0x18, "R", "XDMAC_GIS", "global interrupt status"),
    (0x1C, "W", "XDMAC_GE", "global channel enable"),
    (0x20, "W", "XDMAC_GD", "global channel disable"),
    (0x24, "R", "XDMAC_GS", "global channel status"),
    (0x28, "RW", "XDMAC_GRS", "global channel read suspend"),
    (0x2C, "RW", "XDMAC_GWS", "global channel write suspend"),
    (0x30, "W", "XDMAC_GRWS", "global channel read/write suspend"),
    (0x34, "W", "XDMAC_GRWR", "global channel read/write resume"),
    (0x38, "W", "XDMAC_GSWR", "global channel software request"),
    (0x3C, "R", "XDMAC_GSWS", "global channel software request status"),
    (0x40, "W", "XDMAC_GSWF", "global channel software flush request"),
    (0x50, "XdmacChid", "XDMAC_CHID[24]", "channels 0..23"),
]
h.struct("Xdmac", "XDMAC register file.", REGS)
h.instances("Xdmac", [("XDMAC", 0x40078000)])
h.defines([("XDMAC_CHANNEL_COUNT", "24u")], "Number of channels.")

h.fields("XDMAC_GTYPE", [("NB_CH", 0, 5), ("FIFO_SZ", 5, 11), ("NB_REQ", 16, 7)])
h.fields("XDMAC_GCFG", [("CGDISREG", 0), ("CGDISPIPE", 1), ("CGDISFIFO", 2), ("CGDISIF", 3),
                        ("BXKBEN", 8)])
h.fields("XDMAC_GWAC", [("PW0", 0, 4), ("PW1", 4, 4), ("PW2", 8, 4), ("PW3", 12, 4)])
h.comment("Global registers: bit n is channel n.")
for reg, prefix in (("XDMAC_GIE", "IE"), ("XDMAC_GID", "ID"), ("XDMAC_GIM", "IM"),
                    ("XDMAC_GIS", "IS"), ("XDMAC_GE", "EN"), ("XDMAC_GD", "DI"),
                    ("XDMAC_GS", "ST"), ("XDMAC_GRS", "RS"), ("XDMAC_GWS", "WS"),
                    ("XDMAC_GRWS", "RWS"), ("XDMAC_GRWR", "RWR"), ("XDMAC_GSWR", "SWREQ"),
                    ("XDMAC_GSWS", "SWRS"), ("XDMAC_GSWF", "SWF")):
    h.fields(reg, bits(prefix, 24))
CH_IRQ = [("BI", 0), ("LI", 1), ("DI", 2), ("FI", 3), ("RBEI", 4), ("WBEI", 5), ("ROI", 6)]
h.comment("Channel interrupts: end of block, end of linked list, disable, flush, read and\n"
          "write bus errors, request overflow.")
h.fields("XDMAC_CIE", [(n + "E", p) for n, p in CH_IRQ])
h.fields("XDMAC_CID", [(n + "D", p) for n, p in CH_IRQ])
h.fields("XDMAC_CIM", [(n + "M", p) for n, p in CH_IRQ])
h.fields("XDMAC_CIS", [(n + "S", p) for n, p in CH_IRQ])
h.fields("XDMAC_CNDA", [("NDAIF", 0), ("NDA", 2, 30)])
h.fields("XDMAC_CNDC", [("NDE", 0), ("NDSUP", 1), ("NDDUP", 2),
                        ("NDVIEW", 3, 2, {"NDV0": 0, "NDV1": 1, "NDV2": 2, "NDV3": 3})])
h.fields("XDMAC_CUBC", [("UBLEN", 0, 24)])
h.fields("XDMAC_CBC", [("BLEN", 0, 12)])
AM = {"FIXED_AM": 0, "INCREMENTED_AM": 1, "UBS_AM": 2, "UBS_DS_AM": 3}
h.fields("XDMAC_CC", [
    ("TYPE", 0, 1, {"MEM_TRAN": 0, "PER_TRAN": 1}),
    ("MBSIZE", 1, 2, {"SINGLE": 0, "FOUR": 1, "EIGHT": 2, "SIXTEEN": 3}),
    ("DSYNC", 4, 1, {"PER2MEM": 0, "MEM2PER": 1}),
    ("SWREQ", 6, 1, {"HWR_CONNECTED": 0, "SWR_CONNECTED": 1}),
    ("MEMSET", 7, 1, {"NORMAL_MODE": 0, "HW_MODE": 1}),
    ("CSIZE", 8, 3, {"CHK_1": 0, "CHK_2": 1, "CHK_4": 2, "CHK_8": 3, "CHK_16": 4}),
    ("DWIDTH", 11, 2, {"BYTE": 0, "HALFWORD": 1, "WORD": 2}),
    ("SIF", 13, 1, {"AHB_IF0": 0, "AHB_IF1": 1}),
    ("DIF", 14, 1, {"AHB_IF0": 0, "AHB_IF1": 1}),
    ("SAM", 16, 2, AM), ("DAM", 18, 2, AM),
    ("INITD", 21), ("RDIP", 22), ("WRIP", 23), ("PERID", 24, 7)])
h.comment("A one-bit field with named values also gives the bare bit: XDMAC_CC_TYPE is\n"
          "XDMAC_CC_TYPE_PER_TRAN, XDMAC_CC_DSYNC is XDMAC_CC_DSYNC_MEM2PER.")
h.fields("XDMAC_CDS_MSP", [("SDS_MSP", 0, 16), ("DDS_MSP", 16, 16)])
h.fields("XDMAC_CSUS", [("SUBS", 0, 24)])
h.fields("XDMAC_CDUS", [("DUBS", 0, 24)])

PERIDS = [("HSMCI", 0, None), ("SPI0", 1, 2), ("SPI1", 3, 4), ("QSPI", 5, 6), ("USART0", 7, 8),
          ("USART1", 9, 10), ("USART2", 11, 12), ("TWIHS0", 14, 15), ("TWIHS1", 16, 17),
          ("TWIHS2", 18, 19), ("UART0", 20, 21), ("UART1", 22, 23), ("UART2", 24, 25),
          ("UART3", 26, 27), ("UART4", 28, 29), ("SSC", 32, 33), ("AES", 37, 38)]
pairs = []
for name, tx, rx in PERIDS:
    if rx is None:
        pairs.append(("XDMAC_PERID_%s" % name, "%du" % tx))
    else:
        pairs += [("XDMAC_PERID_%s_TX" % name, "%du" % tx), ("XDMAC_PERID_%s_RX" % name, "%du" % rx)]
pairs += [("XDMAC_PERID_PWM0_TX", "13u"), ("XDMAC_PERID_DACC0_TX", "30u"),
          ("XDMAC_PERID_DACC1_TX", "31u"), ("XDMAC_PERID_PIOA_RX", "34u"),
          ("XDMAC_PERID_AFEC0_RX", "35u"), ("XDMAC_PERID_AFEC1_RX", "36u"),
          ("XDMAC_PERID_PWM1_TX", "39u"), ("XDMAC_PERID_TC0_RX", "40u"),
          ("XDMAC_PERID_TC1_RX", "41u"), ("XDMAC_PERID_TC2_RX", "42u"),
          ("XDMAC_PERID_TC3_RX", "43u"),
          ("XDMAC_PERID_I2SC0_TX_LEFT", "44u"), ("XDMAC_PERID_I2SC0_RX_LEFT", "45u"),
          ("XDMAC_PERID_I2SC1_TX_LEFT", "46u"), ("XDMAC_PERID_I2SC1_RX_LEFT", "47u"),
          ("XDMAC_PERID_I2SC0_TX_RIGHT", "48u"), ("XDMAC_PERID_I2SC0_RX_RIGHT", "49u"),
          ("XDMAC_PERID_I2SC1_TX_RIGHT", "50u"), ("XDMAC_PERID_I2SC1_RX_RIGHT", "51u")]
h.defines(pairs, "Hardware request lines for XDMAC_CC_PERID(): XDMAC_PERID_<peripheral>_<TX|RX>.\n"
          "TX lines feed a peripheral (memory to peripheral), RX lines drain one.  TCn_RX is\n"
          "the capture of channel 0 of timer block n.")

pairs = [("REG_" + name.split("[")[0], "(XDMAC->%s)" % name) for _, _, name, _ in REGS[:-1]]
for ch in range(24):
    for _, _, name, _ in CH_REGS:
        pairs.append(("REG_%s%d" % (name, ch), "(XDMAC->XDMAC_CHID[%d].%s)" % (ch, name)))
h.defines(pairs, "Register names: REG_XDMAC_<global register> and REG_XDMAC_<Xc> for register X\n"
          "of channel c (REG_XDMAC_CUBC2 is channel 2's microblock length).")
h.write()
