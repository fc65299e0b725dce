program TypedFile;
{ Typed files of records and integers: Write, Read, Seek, FilePos,
  FileSize, Eof, Truncate; untyped files with BlockWrite and BlockRead. }
type
  TRec = record
    Id: LONGINT;
    Name: STRING[11];
  end;
var
  f: file of TRec;
  g: file of LONGINT;
  u: file;
  r: TRec;
  i, v, n: LONGINT;
  buf: array [0..99] of BYTE;
begin
  Assign(f, 'TYPED.TMP');
  Rewrite(f);
  for i := 1 to 6 do
  begin
    r.Id := i * 100;
    Str(i, r.Name);
    r.Name := 'rec' + r.Name;
    Write(f, r);
  end;
  WriteLn('size ', FileSize(f), ' pos ', FilePos(f));
  Seek(f, 2);
  Read(f, r);
  WriteLn(r.Id, ' ', r.Name, ' pos ', FilePos(f));
  r.Name := 'changed';
  Seek(f, 4);
  Write(f, r);
  Close(f);
  Reset(f);
  while not Eof(f) do
  begin
    Read(f, r);
    Write(r.Id, ':', r.Name, ' ');
  end;
  WriteLn;
  Seek(f, 3);
  Truncate(f);
  WriteLn('after truncate ', FileSize(f));
  Close(f);
  Erase(f);
  Assign(g, 'INTS.TMP');
  Rewrite(g);
  { the dialect writes variables to typed files, not expressions }
  for i := 1 to 10 do
  begin
    v := i * i;
    Write(g, v);
  end;
  Reset(g);
  v := 0;
  while not Eof(g) do
  begin
    Read(g, i);
    v := v + i;
  end;
  WriteLn('sum ', v, ' of ', FileSize(g));
  Close(g);
  Erase(g);
  Assign(u, 'BLOCK.TMP');
  Rewrite(u, 1);
  for i := 0 to 99 do buf[i] := i;
  BlockWrite(u, buf, 100);
  BlockWrite(u, buf, 50, n);
  WriteLn('wrote ', n, ' size ', FileSize(u));
  Close(u);
  Reset(u, 10);
  WriteLn('records ', FileSize(u));
  for i := 0 to 99 do buf[i] := 0;
  BlockRead(u, buf, 3, n);
  WriteLn('read ', n, ' ', buf[0], ' ', buf[29], ' ', buf[30]);
  Seek(u, 12);
  BlockRead(u, buf, 10, n);
  WriteLn('read ', n, ' ', buf[0], ' ', buf[29]);
  Close(u);
  Erase(u);
end.
