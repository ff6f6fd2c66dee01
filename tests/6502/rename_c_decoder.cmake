# rename_c_decoder.cmake: cc65's assembly of recpack_decode.c with its
# functions renamed c_recpack_* (the header's macro makes renaming with -D
# awkward), for decode_check to link beside the assembly decoder:
#   cmake -D file=c_decode.s -P rename_c_decoder.cmake
file(READ ${file} text)
string(REPLACE "_recpack_" "_c_recpack_" text "${text}")
file(WRITE ${file} "${text}")
