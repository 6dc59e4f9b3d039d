/* The executable's version record, readable without running it:
 *   readelf -p .qj417.version dlqj417
 */
        .section .qj417.version,"a"
        .ascii "FileVersion=2.0.0.0\0"
        .ascii "ProductVersion=2.0.0.0\0"
        .ascii "FileDescription=ORVAN QJ417 Update Tool\0"
        .ascii "ProductName=ORVAN QJ417 Update Tool\0"
        .ascii "InternalName=DLQJ417\0"
        .ascii "OriginalFilename=DLQJ417_Ver200.exe\0"
        .ascii "Language=U.S. English\0"
        .section .note.GNU-stack,"",@progbits
