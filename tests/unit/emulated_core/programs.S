@ Test programs of the emulated core, one per PROGRAM value (assembled with --defsym):
@   1 exceptions: FP frame, nesting priorities, tail-chaining
@   2 alignment: basic frame entered with SP 4 mod 8
@   3 timing and wait for interrupt
@   4 nesting: IRQ 0 preempts the handler of IRQ 1
@   5 a thread-level poll of PA0 (PIOA PDSR) until it reads high
@   10.. faults (see each block; 15 and 16 the caches)
@   20..29 an access that must be aligned, at an address that is not (one function each)
@   30, 31 SP left unaligned before PUSH/VPUSH
@   32 the same kinds of access, aligned (and one unaligned whose IT condition fails): runs
@   33, 34 a handler caught in an endless loop (the default handler's; a branch to itself)
@   35, 36 an unaligned read and write of a peripheral register
  .syntax unified
  .cpu cortex-m7
  .fpu fpv5-d16
  .thumb

  .equ CPACR, 0xE000ED88
  .equ VTOR, 0xE000ED08
  .equ ISER, 0xE000E100
  .equ IPR, 0xE000E400
  .equ STIR, 0xE000EF00

  .section .vectors, "a"
vectors:
  .word _estack
  .word reset
  .rept 14
  .word fault_loop
  .endr
.if PROGRAM == 14
  .word 0                 @ IRQ 0: a reserved slot
.elseif PROGRAM == 33
  .word default_handler   @ IRQ 0 without a handler of its own
.elseif PROGRAM == 34
  .word fault_loop        @ IRQ 0: a branch to itself
.else
  .word irq0
.endif
  .word irq1

  .bss
  .align 3
  .global results
results: .space 64
  .global handler_log
handler_log: .space 64

  .text
  .thumb_func
  .global fault_loop
fault_loop:
  b fault_loop

  .thumb_func
  .global done
done:                     @ the test watches this entry
  b done

  .thumb_func
  .type reset, %function
reset:
.if PROGRAM != 12
  ldr r0, =CPACR
  ldr r1, =0x00F00000
  str r1, [r0]
  dsb
  isb
.endif
  ldr r0, =VTOR
  ldr r1, =vectors
  str r1, [r0]
  ldr r0, =ISER
  movs r1, #3
  str r1, [r0]            @ IRQ 0 and 1 enabled
  ldr r0, =IPR
  movs r1, #0x40
  strb r1, [r0]           @ IRQ 0 priority 2
  movs r1, #0x80
  strb r1, [r0, #1]       @ IRQ 1 priority 4

.if PROGRAM == 1
  vmov.f32 s0, #1.0       @ FP context: the frame gets the FP part
  vmov.f32 s15, #2.0
  ldr r0, =0x10101010
  ldr r1, =0x21212121
  ldr r2, =0x32323232
  ldr r3, =0x43434343
  ldr r12, =0x5C5C5C5C
  ldr r4, =STIR
  movs r5, #0
  str r5, [r4]            @ pend IRQ 0; taken at the next block boundary
  b 1f
1:
  ldr r6, =results
  stm r6, {r0-r3}
  str r12, [r6, #16]
  vstr s0, [r6, #20]
  vstr s15, [r6, #24]
  mov r7, sp
  str r7, [r6, #28]
  bl done
.endif

.if PROGRAM == 2
  sub sp, #4              @ SP 4 mod 8
  mov r7, sp
  ldr r6, =results
  str r7, [r6]
  ldr r4, =STIR
  movs r5, #1
  str r5, [r4]            @ pend IRQ 1
  b 1f
1:
  mov r7, sp
  str r7, [r6, #4]
  bl done
.endif

.if PROGRAM == 4
  ldr r4, =STIR
  movs r5, #1
  str r5, [r4]            @ pend IRQ 1 (priority 4); its handler pends IRQ 0 (priority 2)
  b 1f
1:
  bl done
.endif

.if PROGRAM == 5
  ldr r0, =0x400E0610     @ PMC_PCER0: the PIOA clock (id 10)
  mov r1, #0x400
  str r1, [r0]
  ldr r0, =0x400E0E3C     @ PIOA PDSR
1:
  ldr r1, [r0]
  tst r1, #1
  beq 1b
  bl done
.endif

.if PROGRAM == 3
  ldr r0, =100000
1:
  subs r0, #1
  bne 1b
  bl timed
  wfi                     @ the test raises IRQ 1 later
  bl done
.endif

.if PROGRAM == 10
  udf #7                  @ undefined instruction
.endif
.if PROGRAM == 11
  ldr r0, =0x30000000     @ nothing there on this chip
  ldr r1, [r0]
.endif
.if PROGRAM == 12
  vmov.f32 s0, #1.0       @ FP before CPACR grants access
.endif
.if PROGRAM == 13
1:
  push {r0-r7}            @ runs the stack down below its region
  b 1b
.endif
.if PROGRAM == 14
  ldr r4, =STIR
  movs r5, #0
  str r5, [r4]            @ IRQ 0 has a reserved vector slot
.endif
.if PROGRAM >= 20 && PROGRAM <= 32
  ldr r0, =results + 2    @ not word-aligned
  ldr r1, =results + 1    @ not halfword-aligned
  ldr r5, =results + 8    @ aligned
.endif
.if PROGRAM == 20; bl ldrd_case; .endif
.if PROGRAM == 21; bl strd_case; .endif
.if PROGRAM == 22; bl ldm_case; .endif
.if PROGRAM == 23; bl stmdb_case; .endif
.if PROGRAM == 24; bl ldrex_case; .endif
.if PROGRAM == 25; bl strex_case; .endif
.if PROGRAM == 26; bl ldrexh_case; .endif
.if PROGRAM == 27; bl vldr_case; .endif
.if PROGRAM == 28; bl vstr_case; .endif
.if PROGRAM == 29; bl vldm_case; .endif
.if PROGRAM == 30; bl push_after_mov_sp; .endif
.if PROGRAM == 31; bl vpush_after_add_sp; .endif
.if PROGRAM == 32
  mov r0, r5              @ every case again, on an aligned address
  mov r1, r5
  bl ldrd_case
  bl strd_case
  bl ldm_case
  bl stmdb_case
  bl ldrex_case
  bl strex_case
  bl ldrexh_case
  bl vldr_case
  bl vstr_case
  bl vldm_case
  ldr r1, =results + 2
  cmp r1, r1
  it ne
  ldrdne r2, r3, [r1]     @ not executed: no access, no fault
  bl done
.endif
.if PROGRAM == 33 || PROGRAM == 34
  ldr r4, =STIR
  movs r5, #0
  str r5, [r4]            @ pend IRQ 0
  b 1f
1:
  bl done                 @ never reached: IRQ 0 never returns
.endif
.if PROGRAM == 35 || PROGRAM == 36
  ldr r0, =0x400E0610     @ PMC_PCER0: the PIOA clock (id 10)
  mov r1, #0x400
  str r1, [r0]
  ldr r0, =0x400E0E3A     @ between PIOA ODSR and PDSR
.endif
.if PROGRAM == 35
  ldr r1, [r0]            @ a word read across ODSR and PDSR
  bl done
.endif
.if PROGRAM == 36
  movs r1, #0
  strh r1, [r0, #-7]      @ a halfword write across SODR and CODR
  bl done
.endif
.if PROGRAM == 15
  ldr r0, =0xE000ED14     @ CCR.IC without ICIALLU before it
  ldr r1, [r0]
  orr r1, r1, #0x20000
  str r1, [r0]
.endif
.if PROGRAM == 16
  ldr r0, =0xE000EF50     @ ICIALLU, then CCR.IC and CCR.DC
  movs r1, #0
  str r1, [r0]
  dsb
  isb
  ldr r0, =0xE000ED14
  ldr r1, [r0]
  orr r1, r1, #0x30000
  str r1, [r0]
.endif
  b fault_loop
  .size reset, . - reset

@ One function per kind of access that must be aligned: r0 is the word address, r1 the
@ halfword one, r5 a spare aligned one.
.macro access_case name, insn:vararg
  .thumb_func
  .type \name, %function
\name:
  \insn
  bx lr
  .size \name, . - \name
.endm
  access_case ldrd_case, ldrd r2, r3, [r0]
  access_case strd_case, strd r2, r3, [r0, #8]
  access_case ldm_case, ldm r0!, {r2, r3}
  access_case stmdb_case, stmdb r0, {r2, r3}
  access_case ldrex_case, ldrex r2, [r0]
  access_case strex_case, strex r4, r2, [r0]
  access_case ldrexh_case, ldrexh r2, [r1]
  access_case vldr_case, vldr s0, [r0, #4]
  access_case vstr_case, vstr d0, [r0]
  access_case vldm_case, vldmia r0, {s0-s1}

  .thumb_func
  .type push_after_mov_sp, %function
push_after_mov_sp:
  sub r2, sp, #6
  mov sp, r2              @ the chip would keep SP word-aligned
  push {r4, lr}
  pop {r4, pc}
  .size push_after_mov_sp, . - push_after_mov_sp

  .thumb_func
  .type vpush_after_add_sp, %function
vpush_after_add_sp:
  add.w sp, sp, #-2
  vpush {s16}
  vpop {s16}
  bx lr
  .size vpush_after_add_sp, . - vpush_after_add_sp

@ The default handler passes control on to a loop, as the firmware's does.
  .thumb_func
  .type default_handler, %function
default_handler:
  b dummy_handler
  .size default_handler, . - default_handler
  .thumb_func
  .type dummy_handler, %function
dummy_handler:
  nop
  b dummy_handler
  .size dummy_handler, . - dummy_handler

  .thumb_func
  .global timed
timed:                    @ the test watches this entry
  bx lr

  .thumb_func
irq0:
.if PROGRAM == 4
  ldr r1, =handler_log
  mrs r0, ipsr
  str r0, [r1, #32]
  str lr, [r1, #36]
  ldr r0, [sp, #28]       @ the stacked xPSR: IPSR of the preempted handler
  str r0, [r1, #40]
  ldr r0, [r1, #44]       @ IRQ 1's progress marker when IRQ 0 came
  str r0, [r1, #48]
  bx lr
.endif
  mrs r0, ipsr
  ldr r1, =handler_log
  str r0, [r1]
  str lr, [r1, #4]
  mov r2, sp
  str r2, [r1, #8]
  vmov.f32 s0, #3.0       @ the thread's s0 must survive
  movs r3, #0
  mov r12, r3
  ldr r2, =STIR
  movs r3, #1
  str r3, [r2]            @ IRQ 1 (less urgent) pends: tail-chained on return
  ldr r2, =handler_log
  ldr r3, [r2, #12]
  str r3, [r2, #24]       @ IRQ 1 must not have run yet (0 here)
  bx lr

  .thumb_func
irq1:
.if PROGRAM == 4
  ldr r1, =handler_log
  movs r0, #1
  str r0, [r1, #44]       @ progress marker: IRQ 1 has started
  ldr r2, =STIR
  movs r3, #0
  str r3, [r2]            @ pend IRQ 0: more urgent, it preempts this handler
  b 2f
2:
  movs r0, #2
  str r0, [r1, #44]       @ progress marker: IRQ 1 resumed after IRQ 0
  str lr, [r1, #52]
  bx lr
.endif
  mrs r0, ipsr
  ldr r1, =handler_log
  str r0, [r1, #12]
  str lr, [r1, #16]
  mov r2, sp
  str r2, [r1, #20]
  mrs r3, psr
  ldr r0, [sp, #28]       @ the stacked xPSR
  str r0, [r1, #28]
  bx lr
  .ltorg
