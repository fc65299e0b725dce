program files;
type TRec = record id: LongInt; name: string[10] end;
var
  t: Text; f: file of TRec; r: TRec; line: string; i, n: Integer; total: LongInt;
begin
  Assign(t, 'notes.txt'); Rewrite(t);
  for i := 1 to 5 do WriteLn(t, 'line ', i, ' of ', 5);
  Write(t, 'last');
  Close(t);
  Reset(t); n := 0;
  while not Eof(t) do begin ReadLn(t, line); Inc(n); WriteLn(n, ': ', line) end;
  Close(t);
  Append(t); WriteLn(t); WriteLn(t, 'appended'); Close(t);
  Reset(t); n := 0; while not Eof(t) do begin ReadLn(t, line); Inc(n) end; Close(t);
  WriteLn(n, ' lines, last ', line);
  Assign(f, 'recs.dat'); Rewrite(f);
  for i := 1 to 4 do begin r.id := i * 11; r.name := 'rec'; r.name[3] := Chr(48 + i); Write(f, r) end;
  Close(f);
  Reset(f);
  WriteLn(FileSize(f));
  Seek(f, 2); Read(f, r); WriteLn(r.id, ' ', r.name, ' ', FilePos(f));
  Seek(f, 0); total := 0;
  while not Eof(f) do begin Read(f, r); total := total + r.id end;
  Close(f);
  WriteLn(total);
  Erase(f);
  Assign(t, 'notes.txt'); Erase(t);
  {$I-} Reset(t); {$I+}
  WriteLn(IOResult <> 0);
end.
