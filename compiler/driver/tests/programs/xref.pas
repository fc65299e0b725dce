program xref;
{ A cross-referencer: the words of a text, in a binary tree, each with the
  lines it occurs on, printed in alphabetical order with counts. }
type
  PLine = ^TLine;
  TLine = record n: Integer; next: PLine end;
  PWord = ^TWord;
  TWord = record
    text: string[20];
    count: Integer;
    first, last: PLine;
    left, right: PWord;
  end;
var
  text: array[1..8] of string;
  root: PWord;
  total, distinct: Integer;

function Lower(c: Char): Char;
begin if (c >= 'A') and (c <= 'Z') then Lower := Chr(Ord(c) + 32) else Lower := c end;

function IsLetter(c: Char): Boolean;
begin IsLetter := ((c >= 'a') and (c <= 'z')) or ((c >= 'A') and (c <= 'Z')) end;

procedure Insert(var t: PWord; const w: string; line: Integer);
var l: PLine;
begin
  if t = nil then
  begin
    New(t);
    t^.text := w; t^.count := 0; t^.first := nil; t^.last := nil;
    t^.left := nil; t^.right := nil;
    Inc(distinct);
  end;
  if w < t^.text then Insert(t^.left, w, line)
  else if w > t^.text then Insert(t^.right, w, line)
  else
  begin
    Inc(t^.count);
    if (t^.last = nil) or (t^.last^.n <> line) then
    begin
      New(l); l^.n := line; l^.next := nil;
      if t^.last = nil then t^.first := l else t^.last^.next := l;
      t^.last := l;
    end;
  end;
end;

procedure Print(t: PWord);
var l: PLine;
begin
  if t = nil then Exit;
  Print(t^.left);
  Write(t^.text, ' ':12 - Length(t^.text), t^.count:3, ' ');
  l := t^.first;
  while l <> nil do begin Write(' ', l^.n); l := l^.next end;
  WriteLn;
  Print(t^.right);
end;

function Depth(t: PWord): Integer;
var a, b: Integer;
begin
  if t = nil then Depth := 0
  else
  begin
    a := Depth(t^.left); b := Depth(t^.right);
    if a > b then Depth := a + 1 else Depth := b + 1;
  end;
end;

procedure Free(var t: PWord);
var l, m: PLine;
begin
  if t = nil then Exit;
  Free(t^.left); Free(t^.right);
  l := t^.first;
  while l <> nil do begin m := l^.next; Dispose(l); l := m end;
  Dispose(t); t := nil;
end;

procedure Scan;
var i, j: Integer; w: string;
begin
  for i := 1 to 8 do
  begin
    j := 1;
    while j <= Length(text[i]) do
    begin
      if IsLetter(text[i][j]) then
      begin
        w := '';
        while (j <= Length(text[i])) and IsLetter(text[i][j]) do
        begin w := w + Lower(text[i][j]); Inc(j) end;
        Insert(root, w, i);
        Inc(total);
      end
      else Inc(j);
    end;
  end;
end;

begin
  text[1] := 'The quick brown fox jumps over the lazy dog.';
  text[2] := 'The dog sleeps; the fox runs, and the quick hare';
  text[3] := 'watches: quick, quick! Over hills and over dales';
  text[4] := 'the fox and the hare run until the sun sets.';
  text[5] := '';
  text[6] := 'A lazy afternoon: dog, fox, hare -- all asleep.';
  text[7] := 'Words words WORDS, counted once per line each.';
  text[8] := 'The end.';
  root := nil; total := 0; distinct := 0;
  Scan;
  Print(root);
  WriteLn(total, ' words, ', distinct, ' distinct, depth ', Depth(root));
  Free(root);
  if root = nil then WriteLn('freed');
end.
