program interp;
{ A small interpreter: a program text in a string array is tokenised and run
  by a recursive-descent evaluator with variables, WHILE, IF and PRINT. }
const
  MaxTok = 400;
  MaxVar = 26;
type
  TKind = (tkNum, tkIdent, tkOp, tkKeyword, tkEnd);
  TToken = record
    kind: TKind;
    num: LongInt;
    text: string[16];
  end;
var
  src: array[1..12] of string;
  toks: array[1..MaxTok] of TToken;
  ntok, pos: Integer;
  vars: array['a'..'z'] of LongInt;
  steps: LongInt;

function IsDigit(c: Char): Boolean; begin IsDigit := (c >= '0') and (c <= '9') end;
function IsAlpha(c: Char): Boolean; begin IsAlpha := (c >= 'a') and (c <= 'z') end;

procedure Add(k: TKind; n: LongInt; const t: string);
begin
  Inc(ntok);
  toks[ntok].kind := k; toks[ntok].num := n; toks[ntok].text := t;
end;

procedure Tokenise;
var l, i, n: Integer; line, w: string; c: Char;
begin
  ntok := 0;
  for l := 1 to 12 do
  begin
    line := src[l]; i := 1;
    while i <= Length(line) do
    begin
      c := line[i];
      if c = ' ' then Inc(i)
      else if IsDigit(c) then
      begin
        n := 0;
        while (i <= Length(line)) and IsDigit(line[i]) do
        begin n := n * 10 + Ord(line[i]) - Ord('0'); Inc(i) end;
        Add(tkNum, n, '');
      end
      else if IsAlpha(c) then
      begin
        w := '';
        while (i <= Length(line)) and IsAlpha(line[i]) do begin w := w + line[i]; Inc(i) end;
        if (w = 'while') or (w = 'do') or (w = 'end') or (w = 'if') or (w = 'then') or (w = 'print') then
          Add(tkKeyword, 0, w)
        else Add(tkIdent, 0, w);
      end
      else
      begin
        if (c = ':') and (i < Length(line)) and (line[i + 1] = '=') then begin Add(tkOp, 0, ':='); Inc(i, 2) end
        else begin Add(tkOp, 0, c); Inc(i) end;
      end;
    end;
  end;
  Add(tkEnd, 0, '');
end;

function Peek: TToken; begin Peek := toks[pos] end;
function IsOp(const s: string): Boolean; begin IsOp := (toks[pos].kind = tkOp) and (toks[pos].text = s) end;
function IsKw(const s: string): Boolean; begin IsKw := (toks[pos].kind = tkKeyword) and (toks[pos].text = s) end;

function Expr: LongInt; forward;

function Factor: LongInt;
var v: LongInt;
begin
  case toks[pos].kind of
    tkNum: begin v := toks[pos].num; Inc(pos) end;
    tkIdent: begin v := vars[toks[pos].text[1]]; Inc(pos) end;
  else
    if IsOp('(') then begin Inc(pos); v := Expr; Inc(pos) end
    else if IsOp('-') then begin Inc(pos); v := -Factor end
    else v := 0;
  end;
  Factor := v;
end;

function Term: LongInt;
var v, r: LongInt;
begin
  v := Factor;
  while IsOp('*') or IsOp('/') or IsOp('%') do
  begin
    if IsOp('*') then begin Inc(pos); v := v * Factor end
    else if IsOp('/') then begin Inc(pos); r := Factor; if r <> 0 then v := v div r end
    else begin Inc(pos); r := Factor; if r <> 0 then v := v mod r end;
  end;
  Term := v;
end;

function Simple: LongInt;
var v: LongInt;
begin
  v := Term;
  while IsOp('+') or IsOp('-') do
    if IsOp('+') then begin Inc(pos); v := v + Term end
    else begin Inc(pos); v := v - Term end;
  Simple := v;
end;

function Expr: LongInt;
var v, w: LongInt;
begin
  v := Simple;
  if IsOp('<') then begin Inc(pos); w := Simple; v := Ord(v < w) end
  else if IsOp('>') then begin Inc(pos); w := Simple; v := Ord(v > w) end
  else if IsOp('=') then begin Inc(pos); w := Simple; v := Ord(v = w) end;
  Expr := v;
end;

procedure Statements(run: Boolean); forward;

procedure SkipBlock;
var depth: Integer;
begin
  depth := 1;
  while depth > 0 do
  begin
    if IsKw('do') or IsKw('then') then Inc(depth)
    else if IsKw('end') then Dec(depth);
    Inc(pos);
  end;
end;

procedure Statement(run: Boolean);
var c: Char; start, body: Integer; cond: LongInt;
begin
  Inc(steps);
  if IsKw('print') then
  begin
    Inc(pos); cond := Expr;
    if run then WriteLn(cond);
  end
  else if IsKw('while') then
  begin
    Inc(pos); start := pos;
    repeat
      pos := start;
      cond := Expr;
      Inc(pos);
      body := pos;
      if run and (cond <> 0) then begin Statements(True); Inc(pos) end
      else begin pos := body; SkipBlock end;
    until not run or (cond = 0);
  end
  else if IsKw('if') then
  begin
    Inc(pos); cond := Expr; Inc(pos);
    if run and (cond <> 0) then begin Statements(True); Inc(pos) end else SkipBlock;
  end
  else if toks[pos].kind = tkIdent then
  begin
    c := toks[pos].text[1]; Inc(pos, 2);
    cond := Expr;
    if run then vars[c] := cond;
  end
  else Inc(pos);
end;

procedure Statements(run: Boolean);
begin
  while not IsKw('end') and (toks[pos].kind <> tkEnd) do
  begin
    Statement(run);
    if IsOp(';') then Inc(pos);
  end;
end;

var c: Char;
begin
  src[1] := 'n := 10; a := 0; b := 1; i := 0;';
  src[2] := 'while i < n do';
  src[3] := '  print a; t := a + b; a := b; b := t; i := i + 1';
  src[4] := 'end;';
  src[5] := 's := 0; k := 1;';
  src[6] := 'while k < 101 do s := s + k * k; k := k + 1 end;';
  src[7] := 'print s; print s / 7; print s % 7; print -(3 - 10) * 2;';
  src[8] := 'p := 2; c := 0;';
  src[9] := 'while p < 60 do d := 2; q := 1;';
  src[10] := '  while d * d < p + 1 do if p % d = 0 then q := 0 end; d := d + 1 end;';
  src[11] := '  if q then c := c + 1; print p end; p := p + 1 end;';
  src[12] := 'print c';
  for c := 'a' to 'z' do vars[c] := 0;
  steps := 0;
  Tokenise;
  WriteLn('tokens: ', ntok);
  pos := 1;
  Statements(True);
  WriteLn('steps: ', steps);
end.
