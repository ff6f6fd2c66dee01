; Where core_check.c's core stores each record's payload (rp6502cfg.inc).
        .exportzp chk_dst
        .export _scratch
        .segment "ZEROPAGE"
chk_dst:
        .res    2
        .bss
_scratch:
        .res    255
