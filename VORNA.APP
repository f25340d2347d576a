
--   - ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ-- -     -
Vorna Apply Generator v1.02
--   - ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ-- -     -

 You are applying as a coder!

 ú Name/Handle     : Zed
 ú Age             : 19
 ú Hometown        : Ume†
 ú Email/Fido      : zed@example.org
 ú Current Affils  : Vorna
 ú Past Affils     : none
 ú How long...     : since '91
 ú You code in...  : Turbo Pascal 7

--   - ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ-- -     -
     Please call Quelbrook at +46-8-555 0173                  
--   - ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ-- -     -
