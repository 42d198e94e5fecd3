@ Call sites whose return points carry labels, so the instruction-count plugin can count
@ exactly one call: from the callee's first instruction (begin=<callee>) to the first
@ instruction after its return (end=<label>).  Each passes its arguments through untouched
@ (r0-r3, s0-s15), so it has the callee's signature.
    .syntax unified
    .thumb
    .text

    .macro COUNTED_CALL name, callee, label
    .thumb_func
    .global \name
    .type \name, %function
\name:
    push {r4, lr}
    bl \callee
    .global \label
\label:
    pop {r4, pc}
    .size \name, .-\name
    .endm

    @ field_oriented_control(const float*, float, int16_t, float, motor_control_method_t)
    COUNTED_CALL foc_call_m1, _Z22field_oriented_controlPKffsfh, foc_returned_m1
    COUNTED_CALL foc_call_m2, _Z22field_oriented_controlPKffsfh, foc_returned_m2
    COUNTED_CALL foc_call_m3, _Z22field_oriented_controlPKffsfh, foc_returned_m3
    COUNTED_CALL foc_call_m4, _Z22field_oriented_controlPKffsfh, foc_returned_m4
    @ Not counted by the plugin: the SysTick-timed loop.
    COUNTED_CALL foc_timed_call, _Z22field_oriented_controlPKffsfh, foc_timed_returned
    @ The method's own checks: a loop of known length and an empty function.
    COUNTED_CALL plain_call, plain_loop, plain_returned
    COUNTED_CALL empty_call, empty_step, empty_returned

    .thumb_func
    .global plain_loop
    .type plain_loop, %function
plain_loop:                 @ nop, r0 passes of (subs, bne), bx lr: 2 * r0 + 2
    nop                     @ the loop must not start at the counted entry
1:  subs r0, #1
    bne 1b
    bx lr
    .size plain_loop, .-plain_loop

    .thumb_func
    .global empty_step
    .type empty_step, %function
empty_step:                 @ 1 instruction
    bx lr
    .size empty_step, .-empty_step
