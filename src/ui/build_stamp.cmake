# Writes the build stamp source afresh (cmake -DIN=template -DOUT=file -P build_stamp.cmake):
# its new time makes the build compile it again, and so take the time of this build.
configure_file(${IN} ${OUT} COPYONLY)
file(TOUCH ${OUT})
