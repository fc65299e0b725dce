program TextFile;
{ Text files: Rewrite, Write, Close, Reset, ReadLn until Eof, Append,
  Erase, Rename and IOResult with the I/O check off. }
var
  f: TEXT;
  s: STRING;
  i, n, err: LONGINT;
begin
  Assign(f, 'TEXTFILE.TMP');
  Rewrite(f);
  for i := 1 to 5 do
    WriteLn(f, 'line ', i, ' ', i * i:4);
  Write(f, 'last');
  Close(f);
  Reset(f);
  n := 0;
  while not Eof(f) do
  begin
    ReadLn(f, s);
    n := n + 1;
    WriteLn(n, ': ', s);
  end;
  Close(f);
  Append(f);
  WriteLn(f);
  WriteLn(f, 'appended');
  Close(f);
  Reset(f);
  while not Eof(f) do
  begin
    Read(f, s);
    if Eoln(f) then ReadLn(f);
    Write('[', s, ']');
  end;
  WriteLn;
  Close(f);
  Reset(f);
  ReadLn(f);
  Read(f, s);
  WriteLn(s);
  Close(f);
  Rename(f, 'TEXTFILE.TM2');
  {$I-}
  Assign(f, 'TEXTFILE.TMP');
  Reset(f);
  err := IOResult;
  WriteLn('old name: ', err);
  Assign(f, 'TEXTFILE.TM2');
  Reset(f);
  WriteLn('new name: ', IOResult);
  Close(f);
  Erase(f);
  Reset(f);
  WriteLn('erased: ', IOResult);
  Close(f);
  WriteLn('close unopened: ', IOResult);
  {$I+}
end.
