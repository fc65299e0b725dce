unit TGTWORK;

{ The work of the program and the library built for every target: text
  output, strings, the heap, sets and files. }

interface

procedure Work;

implementation

type
  PNode = ^TNode;
  TNode = record
    Value: LONGINT;
    Next: PNode;
  end;

  TLetters = set of 'a'..'z';

{ Writes the letters of s that are in both sets, then reads the file back. }
procedure SetsAndFiles(const s: string);
var
  vowels, seen: TLetters;
  f: TEXT;
  g: file of LONGINT;
  line: string;
  i, n: LONGINT;
begin
  vowels := ['a', 'e', 'i', 'o', 'u'];
  seen := [];
  for i := 1 to Length(s) do
    if s[i] in ['a'..'z'] then
      Include(seen, s[i]);
  Assign(f, 'TGTWORK.TXT');
  Rewrite(f);
  for i := ORD('a') to ORD('z') do
    if CHR(i) in seen * vowels then
      Write(f, CHR(i));
  WriteLn(f);
  WriteLn(f, 'consonants ', seen - vowels = seen - ['a', 'e', 'i', 'o', 'u']);
  Close(f);
  Reset(f);
  while not Eof(f) do
  begin
    ReadLn(f, line);
    WriteLn('[', line, ']');
  end;
  Close(f);
  Erase(f);
  Assign(g, 'TGTWORK.DAT');
  Rewrite(g);
  for i := 1 to 3 do
  begin
    n := i * 100;
    Write(g, n);
  end;
  Seek(g, 1);
  Read(g, n);
  WriteLn('record 1 of ', FileSize(g), ' = ', n);
  Close(g);
  Erase(g);
end;

procedure Work;
var
  s, t: string;
  list, p: PNode;
  i, sum: LONGINT;
begin
  s := 'targets';
  t := s + ': ' + 'one source';
  WriteLn(t, ' ', Length(t));
  list := nil;
  for i := 1 to 5 do
  begin
    New(p);
    p^.Value := i * i;
    p^.Next := list;
    list := p;
  end;
  sum := 0;
  while list <> nil do
  begin
    p := list;
    sum := sum + p^.Value;
    list := p^.Next;
    Dispose(p);
  end;
  WriteLn('sum=', sum, ' ', sum > 50);
  SetsAndFiles(t);
end;

end.
