program P41HanoiStack;
{ An explicit stack of records replaces recursion: Hanoi without
  recursion, and matching brackets in strings. }
type
  TFrame = record
    N: LONGINT;
    A, B, C: CHAR;
    Stage: LONGINT;
  end;
var
  st: array [1..64] of TFrame;
  sp, moves: LONGINT;
  f: TFrame;

function Balanced(const s: STRING): BOOLEAN;
var
  stack: STRING;
  i: LONGINT;
  c: CHAR;
  ok: BOOLEAN;
begin
  stack := '';
  ok := True;
  i := 1;
  while ok and (i <= Length(s)) do
  begin
    c := s[i];
    if (c = '(') or (c = '[') or (c = '{') then
      stack := stack + c
    else if (c = ')') or (c = ']') or (c = '}') then
    begin
      if Length(stack) = 0 then ok := False
      else
      begin
        if ((c = ')') and (stack[Length(stack)] <> '(')) or
           ((c = ']') and (stack[Length(stack)] <> '[')) or
           ((c = '}') and (stack[Length(stack)] <> '{')) then ok := False;
        Delete(stack, Length(stack), 1);
      end;
    end;
    i := i + 1;
  end;
  Balanced := ok and (Length(stack) = 0);
end;

procedure PushFrame(n: LONGINT; a, b, c: CHAR);
begin
  sp := sp + 1;
  st[sp].N := n; st[sp].A := a; st[sp].B := b; st[sp].C := c; st[sp].Stage := 0;
end;

begin
  sp := 0; moves := 0;
  PushFrame(4, 'L', 'M', 'R');
  while sp > 0 do
  begin
    f := st[sp];
    if f.N = 0 then
      sp := sp - 1
    else if f.Stage = 0 then
    begin
      st[sp].Stage := 1;
      PushFrame(f.N - 1, f.A, f.C, f.B);
    end
    else if f.Stage = 1 then
    begin
      st[sp].Stage := 2;
      moves := moves + 1;
      if f.N >= 3 then WriteLn('disk ', f.N, ': ', f.A, ' -> ', f.C);
      PushFrame(f.N - 1, f.B, f.A, f.C);
    end
    else
      sp := sp - 1;
  end;
  WriteLn(moves, ' moves');
  WriteLn(Balanced('(a[b]{c})'), ' ', Balanced('(]'), ' ', Balanced('(('), ' ', Balanced(''));
end.
