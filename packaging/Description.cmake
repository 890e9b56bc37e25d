# Run by cpack before it makes the package: the description the build wrote
# from the providers of the table.
file(READ "${CPACK_METERLY_DESCRIPTION_FILE}" CPACK_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)
